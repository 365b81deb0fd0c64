#!/usr/bin/env python3
"""Checks lip sync in a movie file that carries the lip-sync test signal: every
flash (a frame far brighter than the pictures around it) must be matched by a
beep onset in the audio within one frame period. Decodes with ffmpeg's default
settings (edit lists applied, as players do) and measures times as a player
places them: a video frame at its presentation time, an audio sample at the
first decoded audio frame's presentation time plus its position.

Usage: lipsync_check.py FILE [--tolerance-frames 1] [--min-flashes 1]
Prints one line per flash and a summary; exit code 0 when every flash has its
beep within the tolerance and every beep its flash, 1 otherwise, 2 when the
file cannot be read.
"""
import argparse
import array
import json
import subprocess
import sys
import tempfile

FLASH_LUMA = 200        # mean luma of a flash frame (white is 235)
ONSET_LEVEL = 0.15      # of full scale: the beep is 0.5, the tone between 0.01
QUIET_BEFORE = 0.010    # seconds below the level before an onset
CUT_AT_START = 0.001    # seconds: an onset this close to the first picture may be a beep cut by the start


def run(args):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args[0], result.stderr.decode(errors="replace").strip()))
    return result.stdout.decode()


def stream(args, chunk_bytes):
    """Yields the output of a decoder in chunks of chunk_bytes (the last may be
    shorter), so that an hour of pictures never sits in memory at once."""
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=errors)
        try:
            while True:
                chunk = process.stdout.read(chunk_bytes)
                if not chunk:
                    break
                yield chunk
        finally:
            process.stdout.close()
            code = process.wait()
        if code != 0:
            errors.seek(0)
            raise RuntimeError("%s failed: %s" % (args[0], errors.read().decode(errors="replace").strip()))


def probe(path):
    out = run(["ffprobe", "-v", "error", "-show_entries",
               "stream=index,codec_type,width,height,r_frame_rate,sample_rate,channels",
               "-of", "json", path])
    streams = json.loads(out)["streams"]
    video = next((s for s in streams if s["codec_type"] == "video"), None)
    audio = next((s for s in streams if s["codec_type"] == "audio"), None)
    if video is None or audio is None:
        missing = " and ".join(k for k, v in (("video", video), ("audio", audio)) if v is None)
        raise RuntimeError("it has no %s stream: the lip-sync signal needs both pictures and sound" % missing)
    return video, audio


def frame_times(path, selector):
    out = run(["ffprobe", "-v", "error", "-select_streams", selector, "-show_entries",
               "frame=best_effort_timestamp_time", "-of", "csv=p=0", path])
    return [float(line.split(",")[0]) for line in out.split() if line and line.split(",")[0] != "N/A"]


def flashes(path, video):
    width, height = int(video["width"]), int(video["height"])
    times = frame_times(path, "v:0")
    size = width * height
    found = []
    count = 0
    for frame in stream(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                         "-f", "rawvideo", "-pix_fmt", "gray", "-"], size):
        if len(frame) < size:
            break
        if sum(frame) / size >= FLASH_LUMA and count < len(times):
            found.append((count, times[count]))
        count += 1
    if count != len(times):
        raise RuntimeError("decoded %d pictures but ffprobe lists %d frame times" % (count, len(times)))
    return found, count, (times[0] if times else 0.0)


def onsets(path, audio):
    rate, channels = int(audio["sample_rate"]), int(audio["channels"])
    times = frame_times(path, "a:0")
    if not times:
        raise RuntimeError("no audio frames")
    level = int(ONSET_LEVEL * 32767)
    quiet = int(QUIET_BEFORE * rate)
    per_channel = [[] for _ in range(channels)]
    last_loud = [-quiet - 1] * channels
    position = 0  # samples per channel before this chunk
    frame_bytes = 2 * channels
    for chunk in stream(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le",
                         "-acodec", "pcm_s16le", "-"], frame_bytes * rate):
        samples = array.array("h")
        samples.frombytes(chunk[:len(chunk) - len(chunk) % frame_bytes])
        if sys.byteorder != "little":
            samples.byteswap()
        for c in range(channels):
            track = samples[c::channels]
            found = per_channel[c]
            last = last_loud[c]
            for i, v in enumerate(track, position):
                if v >= level or v <= -level:
                    if i - last > quiet:
                        found.append(times[0] + i / rate)
                    last = i
            last_loud[c] = last
        position += len(samples) // channels
    return per_channel


def drop_beeps_cut_at_start(beeps, found, start, tolerance):
    """A recording that begins while a beep sounds starts loud on its first
    picture: that beep began before the movie, with its flash, so it is no
    onset unless a flash stands at the start."""
    for c, track in enumerate(beeps):
        if track and track[0] <= start + CUT_AT_START and not any(abs(t - track[0]) <= tolerance for _, t in found):
            print("lipsync: channel %d starts within a beep whose flash precedes the first picture; not counted" % c)
            del track[0]


def main():
    parser = argparse.ArgumentParser(
        description="Measures each flash of the lip-sync signal against its beep on every audio "
        "channel; exits 0 when every beep starts within the tolerance of its flash.")
    parser.add_argument("file", help="a movie carrying the lip-sync signal")
    parser.add_argument("--tolerance-frames", type=float, default=1.0,
                        help="largest offset allowed, in frame periods (default 1)")
    parser.add_argument("--min-flashes", type=int, default=1,
                        help="fewest flashes the movie must show (default 1)")
    options = parser.parse_args()
    try:
        video, audio = probe(options.file)
        num, den = (int(x) for x in video["r_frame_rate"].split("/"))
        period = den / num
        found, frames, start = flashes(options.file, video)
        beeps = onsets(options.file, audio)
    except (RuntimeError, KeyError, ValueError) as error:
        print("lipsync: cannot read %s: %s" % (options.file, str(error) or type(error).__name__))
        return 2
    tolerance = options.tolerance_frames * period
    ok = len(found) >= options.min_flashes
    worst = 0.0
    print("lipsync: %d frames, %d flashes, frame period %.3f ms" % (frames, len(found), period * 1000))
    drop_beeps_cut_at_start(beeps, found, start, tolerance)
    for c, track in enumerate(beeps):
        if len(track) != len(found):
            print("lipsync: channel %d has %d beeps for %d flashes" % (c, len(track), len(found)))
            ok = False
    for n, t in found:
        parts = []
        for c, track in enumerate(beeps):
            if not track:
                parts.append("channel %d: no beep" % c)
                ok = False
                continue
            onset = min(track, key=lambda x: abs(x - t))
            offset = onset - t
            worst = max(worst, abs(offset))
            if abs(offset) > tolerance:
                ok = False
            parts.append("channel %d beep %.4f s offset %+.1f ms" % (c, onset, offset * 1000))
        print("flash frame %d at %.4f s: %s" % (n, t, "; ".join(parts)))
    print("lipsync %s: %d flashes, largest offset %.1f ms (tolerance %.1f ms)" %
          ("ok" if ok else "FAILED", len(found), worst * 1000, tolerance * 1000))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

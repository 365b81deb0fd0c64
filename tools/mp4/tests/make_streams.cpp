// mp4-test-streams PREFIX SECONDS 29.97|25 [WIDTH HEIGHT]: writes PREFIX.m4v and
// PREFIX.aac with the codec kit's encoders (for the benchmark and by hand).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestStreams.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: mp4-test-streams PREFIX SECONDS 29.97|25 [WIDTH HEIGHT]\n");
    return 2;
  }
  mp4test::TestStreamSpec wanted;
  wanted.seconds = std::atof(argv[2]);
  wanted.ntsc = std::string(argv[3]) != "25";
  if (argc >= 6) {
    wanted.width = std::atoi(argv[4]);
    wanted.height = std::atoi(argv[5]);
  }
  mp4test::TestStreams streams;
  std::string error;
  if (!mp4test::MakeTestStreams(argv[1], wanted, &streams, &error)) {
    std::fprintf(stderr, "mp4-test-streams: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s %s %d %d\n", streams.videoPath.c_str(), streams.audioPath.c_str(), streams.videoFrames, streams.audioFrames);
  return 0;
}

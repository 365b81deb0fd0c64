"""A program started as from a terminal, in a session of its own."""
import signal
import subprocess


def popen_from_terminal(args, **kwargs):
    """subprocess.Popen in a new session with SIGINT at its default: a shell started in the
    background (as tests often are) would otherwise ignore Ctrl-C for good."""
    return subprocess.Popen(args, start_new_session=True,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL), **kwargs)

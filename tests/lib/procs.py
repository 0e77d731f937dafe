"""Process and wait helpers for the test bench, the desktop displays, the
benches and the demo scripts.

Whatever is started is ended by its pid (never by name) and waited for:
PID 1 on the test machines reaps nothing, so an unwaited child stays a
zombie for the rest of the run.
"""

import os
import signal
import subprocess
import tempfile
import time


class BenchError(Exception):
    pass


def poll_until(pred, timeout, step=0.005, proc=None):
    """PRED's first true value, tried every STEP seconds; None once TIMEOUT
    has passed or PROC (a Popen) has ended."""
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > deadline or (proc is not None and proc.poll() is not None):
            return None
        time.sleep(step)


def wait_until(pred, timeout=5.0, what="condition", step=0.005):
    """PRED's first true value; BenchError when TIMEOUT passes first."""
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > deadline:
            raise BenchError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(step)


def end_process(proc, timeout=5.0):
    """SIGTERM, then SIGKILL after TIMEOUT; always waits and closes the
    process's pipes. None or an ended process is fine."""
    if proc is None:
        return
    if proc.poll() is None:
        try:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for f in (proc.stdin, proc.stdout, proc.stderr):
        if f:
            try:
                f.close()
            except OSError:
                pass


def kill_process(proc, with_descendants=False):
    """SIGKILL at once and wait, for a child whose own ending is not under
    test (a popup a failed test left open). with_descendants: its children's
    children too, taken before it dies and leaves them to PID 1."""
    if proc.poll() is not None:
        return
    family = descendants(proc.pid) if with_descendants else []
    proc.kill()
    proc.wait()
    for pid in family:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def start_dbus_daemon(config, directory, log):
    """A dbus-daemon on the config file CONFIG, its output to LOG (a file
    open for writing); returned once it has printed its address, which is
    after it listens. BenchError with its log when it does not."""
    address_file = os.path.join(directory, "bus.addr")
    with open(address_file, "wb") as out:
        proc = subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
             "--print-address=%d" % out.fileno()],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(out.fileno(),))
    try:
        wait_until(lambda: os.path.getsize(address_file) > 0 or proc.poll() is not None,
                   what="dbus-daemon to print its address")
        if proc.poll() is not None:
            raise BenchError("dbus-daemon failed")
    except BenchError as e:
        end_process(proc)
        log.flush()
        raise BenchError("%s: %s" % (e, read_text(log.name))) from None
    return proc


class Result:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr

    @property
    def out(self):
        return self.stdout.decode("utf-8", "replace")

    @property
    def err(self):
        return self.stderr.decode("utf-8", "replace")

    def __repr__(self):
        return "Result(status=%r, stdout=%r, stderr=%r)" % (self.status, self.stdout,
                                                            self.stderr)


def run_captured(argv, env, cwd, stdin=None, timeout=10):
    """Runs ARGV to its end, STDIN (bytes or text; None: /dev/null) as its
    input; a Result. One that outlives TIMEOUT is ended and raises BenchError."""
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin is not None else
                            subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, cwd=cwd)
    try:
        out, err = proc.communicate(stdin if isinstance(stdin, (bytes, type(None)))
                                    else stdin.encode(), timeout=timeout)
    except subprocess.TimeoutExpired:
        end_process(proc)
        raise BenchError("%s did not end within %s s" % (" ".join(argv), timeout))
    return Result(proc.returncode, out, err)


# The shell waits for "$@", then becomes a Python that reads the peak of
# the children it waited for; getrusage keeps that across exec.
_PEAK_SHELL = ('"$@"; status=$?; exec /usr/bin/python3 -c "import resource, sys; '
               'print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, sys.argv[2], '
               'file=open(sys.argv[1], \'w\'))" "$0" "$status"')


def run_peak_rss(argv, env, cwd, stdin=None, timeout=10):
    """run_captured of ARGV, and its peak RSS in KiB over its whole life: the
    kernel's high-water mark that /proc shows as VmHWM only while it lives.
    ARGV runs as the child of a small shell: started from this Python it
    would inherit our size as its floor. Returns (Result, peak)."""
    fd, report = tempfile.mkstemp(prefix="peak.", dir=cwd)
    os.close(fd)
    try:
        r = run_captured(["/bin/sh", "-c", _PEAK_SHELL, report] + list(argv), env, cwd,
                         stdin=stdin, timeout=timeout)
        with open(report) as f:
            peak, status = (int(word) for word in f.read().split())
    finally:
        os.unlink(report)
    if r.status != 0:
        raise BenchError("the peak RSS shell failed: %r" % r.stderr)
    # The shell gives 128 + N for a child killed by signal N.
    return Result(status if status < 128 else -(status - 128), r.stdout, r.stderr), peak


def start_background(argv, env, cwd, stderr_path, stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, stderr=None, blocked_signals=()):
    """Popen of ARGV, its stderr to a new file STDERR_PATH (or to STDERR, an
    open file), whose name is kept as proc.stderr_path. The caller ends it.
    BLOCKED_SIGNALS are blocked in the child from the start, as a parent's
    mask that survives exec."""
    errf = stderr or open(stderr_path, "wb")
    preexec = None
    if blocked_signals:
        def preexec():
            signal.pthread_sigmask(signal.SIG_BLOCK, blocked_signals)
    try:
        proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=errf, env=env, cwd=cwd,
                                preexec_fn=preexec)
    finally:
        if stderr is None:
            errf.close()
    proc.stderr_path = getattr(errf, "name", None)
    return proc


def read_text(path):
    """A file's text, "" when it cannot be read."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


# /proc ---------------------------------------------------------------------

def proc_status(pid, key):
    """A number from /proc/PID/status, e.g. proc_status(pid, "VmRSS") in KiB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise BenchError("no %s in /proc/%d/status" % (key, pid))


def wchan(pid):
    """Where in the kernel PID waits ("anon_pipe_write", "do_epoll_wait", ...)."""
    with open("/proc/%d/wchan" % pid) as f:
        return f.read().strip()


def process_state(pid):
    """'R', 'S', ... ; 'Z' for a zombie; None when gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def command_line(pid):
    """PID's argv joined by spaces; "" when gone."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return ""


def _parents():
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    return parents


def children_of(pid):
    """PID's child processes (zombies included)."""
    return [p for p, parent in _parents().items() if parent == pid]


def descendants(pid):
    """PID's children, their children, and so on."""
    parents = _parents()
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        children = [p for p, parent in parents.items() if parent == current]
        found += children
        todo += children
    return found

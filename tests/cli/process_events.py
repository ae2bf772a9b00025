"""Waiting for what a process has done, as Linux shows it in /proc: a signal handled, a thread
blocked in a call, a pipe read empty. Each wait polls for its event and fails, naming what it
awaited, only after a generous time limit, so that a loaded machine makes it slower, never
wrong."""

import fcntl
import os
import re
import select
import signal
import struct
import termios
import time

LIMIT = 60

# The numbers of the system calls that the waits look for (the first field of
# /proc/PID/task/TID/syscall), by machine.
CALLS = {
    "x86_64": {"read": 0, "write": 1, "futex": 202},
    "aarch64": {"read": 63, "write": 64, "futex": 98},
    "riscv64": {"read": 63, "write": 64, "futex": 98},
}


def calls_known():
    """Whether the numbers of the calls are known on this machine (else why not, as a text)."""
    machine = os.uname().machine
    return None if machine in CALLS else "no system call numbers for the machine %s" % machine


def wait_for(event, what, process=None, seconds=LIMIT):
    """Polls event() until it is true; fails saying `what` was awaited when the time runs out
    or, given one, the process ended first."""
    end = time.monotonic() + seconds
    while not event():
        if process is not None and process.poll() is not None:
            raise AssertionError("the process ended (status %d) before %s"
                                 % (process.returncode, what))
        if time.monotonic() > end:
            raise AssertionError("not within %d s: %s" % (seconds, what))
        time.sleep(0.001)  # the interval of the polling, not a wait for anything


def read_until(fd, pattern, what, seconds=LIMIT):
    """Reads fd (a pipe or a terminal) until what was read matches the regular expression of
    bytes `pattern`; returns all that was read. Fails when the writer closes it first or the
    time runs out."""
    seen = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if select.select([fd], [], [], 0.2)[0]:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # a terminal whose other side closed
                chunk = b""
            if not chunk:
                raise AssertionError("closed before %s: %r" % (what, seen))
            seen += chunk
            if re.search(pattern, seen):
                return seen
    raise AssertionError("not within %d s: %s; read %r" % (seconds, what, seen))


def unread(fd):
    """How many bytes written into a pipe (either end) wait to be read."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def threads(pid):
    return [int(t) for t in os.listdir("/proc/%d/task" % pid)]


def _task(pid, tid, name):
    with open("/proc/%d/task/%d/%s" % (pid, tid, name)) as f:
        return f.read()


def state(pid, tid):
    """The state letter of a thread (R, S, D, T, Z...)."""
    stat = _task(pid, tid, "stat")
    return stat[stat.rindex(")") + 2]


def _mask(pid, tid, field):
    for line in _task(pid, tid, "status").splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1], 16)
    raise AssertionError("no %s in the status of thread %d" % (field, tid))


def blocked_in(pid, tid, call, first_argument=None):
    """Whether the thread sleeps in the system call `call` (a name of CALLS), with that first
    argument when one is given (for read and write, the descriptor)."""
    try:
        if state(pid, tid) != "S":
            return False
        fields = _task(pid, tid, "syscall").split()
    except (FileNotFoundError, ProcessLookupError):  # the thread or the process ended
        return False
    return (len(fields) > 2 and int(fields[0]) == CALLS[os.uname().machine][call]
            and first_argument in (None, int(fields[1], 16)))


def descriptor_of(pid, path):
    """The descriptor by which the process holds the file at path open, or None."""
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.path.samefile("/proc/%d/fd/%s" % (pid, fd), path):
                return int(fd)
        except OSError:
            pass
    return None


def stopped(pid):
    """Whether every thread of the process is stopped (by SIGSTOP) or gone."""
    try:
        return all(state(pid, tid) in "TtZX" for tid in threads(pid))
    except OSError:
        return True


def handled(pid, sig):
    """Whether no thread, with all of them stopped, is still to run or is running the handler
    of sig: it is pending neither for the process nor for a thread, and no thread blocks it,
    as the system blocks a signal in the thread that runs its handler until the handler
    returns."""
    bit = 1 << (sig - 1)
    tids = threads(pid)
    if _mask(pid, tids[0], "ShdPnd") & bit:
        return False
    return not any((_mask(pid, tid, "SigPnd") | _mask(pid, tid, "SigBlk")) & bit for tid in tids)


def stop_once_handled(process, sig, seconds=LIMIT):
    """Once sig, sent to the running process, has been delivered and its handler has returned,
    returns with the process stopped (SIGSTOP): a second signal sent now cannot be taken for
    the same arrival, nor handled before the first. The handler runs unseen in microseconds, so
    the process is stopped to look; a handler found entered and not yet left is let run until
    its thread no longer blocks the signal."""
    pid = process.pid
    bit = 1 << (sig - 1)

    def stop():
        process.send_signal(signal.SIGSTOP)
        wait_for(lambda: stopped(pid), "process %d stopped" % pid, process, seconds)
        if process.poll() is not None:
            raise AssertionError("the process ended (status %d) before signal %d was handled"
                                 % (process.returncode, sig))

    wait_for(lambda: not _mask(pid, pid, "ShdPnd") & bit, "signal %d delivered" % sig, process,
             seconds)
    stop()
    if not handled(pid, sig):
        process.send_signal(signal.SIGCONT)
        wait_for(lambda: not any(_mask(pid, tid, "SigBlk") & bit for tid in threads(pid)),
                 "the handler of signal %d returned" % sig, process, seconds)
        stop()
    if not handled(pid, sig):
        raise AssertionError("signal %d still not handled by process %d" % (sig, pid))

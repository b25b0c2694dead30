#!/usr/bin/python3
"""`tessaline run` under the restrictions the system unit adds, without
systemd (none runs here as PID 1): the same system call groups as a seccomp
filter (@system-service without @privileged and @resources, EPERM for the
rest), memory never both writable and executable (PR_SET_MDWE, the kernel's
form of MemoryDenyWriteExecute), a /proc of its own processes only
(hidepid=invisible, subset=pid), a private mount namespace, a /dev of the
unit's few devices, no core (RLIMIT_CORE 0), no new privileges, as its own
user (nobody). It watches a folder and mails its report through the mail
helper, which inherits every restriction.

Usage: restricted_run_test.py --app-dir DIR --sink PATH
As root (tools/root-net.sh): it mounts and changes users.
"""

import argparse
import ctypes
import errno
import os
import resource
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import wait_until  # noqa: E402
from service_test import BODY, Cli, Sink, headless_env, write  # noqa: E402

NOBODY = 65534
PR_SET_NO_NEW_PRIVS = 38
PR_SET_MDWE = 65
PR_MDWE_REFUSE_EXEC_GAIN = 1
DEVICES = {"null": (1, 3), "zero": (1, 5), "full": (1, 7), "random": (1, 8),
           "urandom": (1, 9), "tty": (5, 0)}


def syscalls(group, seen=None):
    """The system calls of a systemd group, nested groups expanded."""
    seen = set() if seen is None else seen
    seen.add(group)
    listed = subprocess.run(["systemd-analyze", "syscall-filter", group], capture_output=True,
                            text=True, check=True, timeout=60).stdout
    found = set()
    for line in listed.splitlines()[1:]:
        word = line.strip()
        if not word or word.startswith("#"):
            continue
        if word.startswith("@"):
            if word not in seen:
                found |= syscalls(word, seen)
        else:
            found.add(word)
    return found


def inner(args):
    """In new mount and process namespaces, as root: restrict, then run."""
    import seccomp  # Debian's python3-seccomp
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "-t", "proc", "-o", "hidepid=invisible,subset=pid", "proc", "/proc"],
                   check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=755,nosuid", "tmpfs", "/dev"], check=True)
    for name, (major, minor) in DEVICES.items():
        os.mknod("/dev/" + name, 0o666 | 0o020000, os.makedev(major, minor))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    allowed = syscalls("@system-service") - syscalls("@privileged") - syscalls("@resources")
    rules = seccomp.SyscallFilter(defaction=seccomp.ERRNO(errno.EPERM))
    for name in sorted(allowed):
        try:
            rules.add_rule(seccomp.ALLOW, name)
        except (RuntimeError, ValueError, OSError):
            pass  # a name this libseccomp or architecture lacks
    libc = ctypes.CDLL(None, use_errno=True)
    os.setgroups([])
    os.setresgid(NOBODY, NOBODY, NOBODY)
    os.setresuid(NOBODY, NOBODY, NOBODY)
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "no_new_privs")
    if libc.prctl(PR_SET_MDWE, PR_MDWE_REFUSE_EXEC_GAIN, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "PR_SET_MDWE")
    env = headless_env()
    # LeakSanitizer (the asan preset) stops the process with ptrace, which
    # the filter refuses as the unit's would.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    rules.load()
    os.execve(args.exe, [args.exe, "run", "--settings", args.settings], env)


def status_of(pid):
    with open("/proc/%d/status" % pid) as f:
        return dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)


def service_pid():
    """The run itself: the one tessaline-cli of this process namespace
    (tools/root-net.sh gives the test one of its own)."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/comm" % entry) as f:
                    if f.read().strip() != "tessaline-cli":
                        continue
                return int(entry)
            except OSError:
                continue
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app-dir")
    parser.add_argument("--sink")
    parser.add_argument("--inner", action="store_true")
    parser.add_argument("--exe")
    parser.add_argument("--settings")
    args = parser.parse_args()
    if args.inner:
        inner(args)
        return 1
    if os.geteuid() != 0:
        print("restricted_run_test: needs root (tools/root-net.sh)", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as root:
        os.chmod(root, 0o755)
        settings = os.path.join(root, "settings")
        watched = os.path.join(root, "watched")
        os.makedirs(settings)
        os.makedirs(watched)
        os.chown(settings, NOBODY, NOBODY)
        os.chmod(settings, 0o700)
        os.chmod(watched, 0o755)
        exe = os.path.join(args.app_dir, "tessaline-cli")
        as_nobody = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        for words in (["config", "mail", "--server", "127.0.0.1", "--from",
                       "tessaline@example.jp", "--to", "admin@example.jp", "--subject",
                       "監視レポート", "--body", BODY], ["config", "folder", "add", watched]):
            done = subprocess.run(as_nobody + [exe, *words, "--settings", settings],
                                  env=headless_env(), capture_output=True, text=True, timeout=60)
            assert done.returncode == 0, done
        sink = Sink(args.sink, os.path.join(root, "mail"))
        log = open(os.path.join(root, "run.log"), "w")
        run = subprocess.Popen(
            ["unshare", "--mount", "--pid", "--fork", "--", sys.executable,
             os.path.abspath(__file__), "--inner", "--exe", exe, "--settings", settings],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        cli = Cli(args.app_dir, settings)
        try:
            status = os.path.join(settings, "tessaline-status.json")
            wait_until(lambda: os.path.exists(status), 30, "the first pass")
            pid = wait_until(service_pid, 10, "the service's process")
            seen = status_of(pid)
            assert seen["Seccomp"].strip() == "2" and seen["NoNewPrivs"].strip() == "1", seen
            write(os.path.join(watched, "restricted.txt"))
            expected = "追加：" + os.path.join(watched, "restricted.txt")
            wait_until(lambda: expected in sink.report_lines(), 60, "the report through the helper")
            # Taken by the server, then known as taken once the helper's outcome is in.
            wait_until(lambda: cli.status()["pending"] == 0, 30, "the outbox emptied")
            os.kill(pid, signal.SIGTERM)
            assert run.wait(30) == 0, open(os.path.join(root, "run.log")).read()
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
                run.wait(10)
            log.close()
            sink.close()
            with open(os.path.join(root, "run.log"), encoding="utf-8", errors="replace") as f:
                print(f.read()[-3000:], end="")
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

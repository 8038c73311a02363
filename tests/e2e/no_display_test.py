#!/usr/bin/env python3
"""simpatch in a terminal without a display: the graphics failure, then the
hint what to do, and only then the wait, which a single key (no Enter) ends.
usage: no_display_test.py SIMPATCH"""
import os
import pty
import select
import shutil
import sys
import tempfile
import time


def read_until(fd, text, seconds):
    got = b""
    end = time.monotonic() + seconds
    while text not in got and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
    return got


def main():
    simpatch = sys.argv[1]
    work = tempfile.mkdtemp(prefix="simpatch-test-")
    try:
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(work)
            os.execve(simpatch, [simpatch, "--mount", "C:" + work, "--start",
                                 "C:\\SIMPATCH.EXE"], env)
        hint = b"no display: set DISPLAY or use --video headless"
        seen = read_until(fd, hint, 20)
        if b"Press any key to halt:" not in seen or hint not in seen:
            print("FAIL: no hint before the wait:", seen)
            return 1
        if seen.index(hint) < seen.index(b"Press any key to halt:"):
            print("FAIL: the hint came before the program's own text:", seen)
            return 1
        time.sleep(0.3)  # the program waits for its key now
        os.write(fd, b"x")
        end = time.monotonic() + 10
        status = None
        while time.monotonic() < end:
            read_until(fd, b"\0", 0.1)
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                break
        else:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            print("FAIL: one key did not end the wait")
            return 1
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 1:
            print("FAIL: status", status)
            return 1
        print("no display: the hint before the wait, one key ends it, status 1")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


sys.exit(main())

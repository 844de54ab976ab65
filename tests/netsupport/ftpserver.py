#!/usr/bin/python3
"""An FTP server for tests of the FTP source, on pyftpdlib.
Usage: ftpserver.py ROOT PORT LOGFILE MODE [RATE]
MODE: normal | refuse-port (PORT refused, so active mode fails) |
      pasv425-N (the first N PASV commands are answered 425) |
      no-size (SIZE and MDTM answered 502, as by a server without them) |
      no-rest (REST answered 502: no transfer starts part-way) |
      side-retr-fails (RETR of any file but a recording answered 451, its
      SIZE as usual: a side file listed that cannot be fetched) |
      side-denied (SIZE, MDTM and RETR of any file there but a recording
      answered "550 Permission denied.", as a server answers for a file its
      user may not read; a file not there is answered as usual).
RATE: bytes per second each whole-file download is held to (0 or none: no
      limit); a download resumed at an offset (a range) is not held back.
Anonymous login and user "u" with password "s3cretPw" both read ROOT. Every
command is logged to LOGFILE, passwords blanked."""
import logging
import sys
from timeit import default_timer as timer

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

ROOT, PORT, LOG, MODE = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
RATE = int(sys.argv[5]) if len(sys.argv) > 5 else 0
pasv_refusals = [int(MODE.split("-")[1]) if MODE.startswith("pasv425-") else 0]


class Handler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        with open(LOG, "a") as f:
            f.write("%s %s\n" % (cmd, "****" if cmd == "PASS" else arg or ""))
        return super().pre_process_command(line, cmd, arg)

    def ftp_PORT(self, line):
        if MODE == "refuse-port":
            self.respond("500 Active mode refused here.")
            return
        return super().ftp_PORT(line)

    def denied(self, path):
        recording = path.lower().endswith((".kvz", ".avi", ".mkv", ".mp4"))
        if MODE == "side-denied" and not recording and self.fs.isfile(path):
            self.respond("550 Permission denied.")
            return True
        return False

    def ftp_SIZE(self, path):
        if MODE == "no-size":
            self.respond("502 Command not implemented.")
            return
        if self.denied(path):
            return
        return super().ftp_SIZE(path)

    def ftp_MDTM(self, path):
        if MODE == "no-size":
            self.respond("502 Command not implemented.")
            return
        if self.denied(path):
            return
        return super().ftp_MDTM(path)

    def ftp_REST(self, line):
        if MODE == "no-rest":
            self.respond("502 Command not implemented.")
            return
        return super().ftp_REST(line)

    def ftp_RETR(self, file):
        if self.denied(file):
            return
        recording = file.lower().endswith((".kvz", ".avi", ".mkv", ".mp4"))
        if MODE == "side-retr-fails" and not recording:
            self.respond("451 Requested action aborted: local error in processing.")
            return
        self.bp_whole_file = self._restart_position == 0
        return super().ftp_RETR(file)

    def ftp_PASV(self, line):
        if pasv_refusals[0] > 0:
            pasv_refusals[0] -= 1
            self.respond("425 Cannot open passive connection now.")
            return
        return super().ftp_PASV(line)


logging.basicConfig(level=logging.ERROR)
authorizer = DummyAuthorizer()
authorizer.add_anonymous(ROOT)
authorizer.add_user("u", "s3cretPw", ROOT, perm="elr")
Handler.authorizer = authorizer
Handler.permit_foreign_addresses = False


class PacedDTPHandler(ThrottledDTPHandler):
    """The library's limit counts whole seconds, so a file smaller than one
    second's worth leaves in a single burst; this one counts fiftieths."""

    write_limit = RATE // 50

    def _throttle_bandwidth(self, len_chunk, max_speed):
        if not getattr(self.cmd_channel, "bp_whole_file", True):
            return
        self._datacount += len_chunk
        if self._datacount < max_speed:
            return
        self._datacount -= max_speed
        now = timer()
        if self._timenext > now:
            self.del_channel()
            self._cancel_throttler()
            self._throttler = self.ioloop.call_later(self._timenext - now, self._wake, _errback=self.handle_error)
        self._timenext = max(now, self._timenext) + 0.02

    def _wake(self):
        self.add_channel(events=self.ioloop.READ if self.receive else self.ioloop.WRITE)


if RATE > 0:
    Handler.dtp_handler = PacedDTPHandler
server = FTPServer(("127.0.0.1", PORT), Handler)
server.serve_forever()

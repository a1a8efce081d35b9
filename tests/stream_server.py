#!/usr/bin/env python3
"""A live stream on 127.0.0.1 for the tests of `sonel detect URL`.

Usage: stream_server.py FILE DROP_AT [PLAYLIST_NAME PLAYLIST_TEXT]...

Serves FILE at /live as an Icecast server serves a stream: no length, sent
slowly, in chunks. The first connection gets the bytes before DROP_AT, is then
held open with nothing more to send until a request for /drop comes, and is
then cut without a proper end. The next connection gets the rest of the file
from DROP_AT and is held open after it, as a stream that has not ended.
/file is FILE whole, with its length, as a web server serves a file.
PLAYLIST_NAME is served as PLAYLIST_TEXT. The server prints "port N" once it
listens and "connection K" when the K-th listener comes, one line each.
"""
import http.server
import socket
import sys
import threading
import time

CHUNK = 4096
PAUSE = 0.005  # between chunks: a stream arrives over time

data = open(sys.argv[1], "rb").read()
drop_at = int(sys.argv[2])
playlists = dict(zip(sys.argv[3::2], sys.argv[4::2]))
drop = threading.Event()
done = threading.Event()
connections = 0
lock = threading.Lock()


def say(text):
    print(text, flush=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_slowly(self, part):
        for at in range(0, len(part), CHUNK):
            self.wfile.write(part[at:at + CHUNK])
            self.wfile.flush()
            time.sleep(PAUSE)

    def do_GET(self):
        global connections
        if self.path == "/drop":
            drop.set()
            self.send_response(204)
            self.end_headers()
            return
        if self.path == "/file":
            self.send_response(200)
            self.send_header("Content-Type", "audio/mpeg")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        if self.path in playlists:
            body = playlists[self.path].encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/vnd.apple.mpegurl")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path != "/live":
            self.send_error(404)
            return
        with lock:
            connections += 1
            number = connections
        say("connection %d" % number)
        self.send_response(200)
        self.send_header("Content-Type", "audio/mpeg")
        self.send_header("icy-name", "sonel test stream")
        self.end_headers()
        try:
            if number == 1:
                self.send_slowly(data[:drop_at])
                drop.wait()
                # Cut: a reset rather than an orderly end of the stream.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           b"\x01\x00\x00\x00\x00\x00\x00\x00")
                self.connection.close()
                return
            self.send_slowly(data[drop_at:])
            done.wait()  # a stream that has not ended; the test stops the tool
        except (BrokenPipeError, ConnectionResetError):
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
say("port %d" % server.server_address[1])
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass

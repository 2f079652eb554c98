#!/usr/bin/env python3
"""scripts/serve-web against what a user or a hostile client may give it: a
port that is no port, and idle connections as many as its descriptors. Every
run of the server has a hard time limit and is killed at the end."""
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SERVE_WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'serve-web')
# The server's own limit for an idle connection, and some room for a busy host.
IDLE_SECONDS = 10
SLACK_SECONDS = 10


def clock_ticks(pid):
    """User and system time the process has used, in clock ticks."""
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])


class ServeWeb(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        with open(os.path.join(self.folder.name, 'orbex.html'), 'w') as f:
            f.write('<!doctype html><title>orbex</title>\n')

    def tearDown(self):
        self.folder.cleanup()

    def test_a_port_that_is_no_port_is_one_line_and_status_2(self):
        for port in ['abc', '', '70000', '-5', '8o80', ' 80', '65536']:
            with self.subTest(port=port):
                r = subprocess.run([sys.executable, SERVE_WEB, port, self.folder.name],
                                   capture_output=True, text=True, timeout=20)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, '')
                self.assertEqual(r.stderr.count('\n'), 1, r.stderr)
                self.assertTrue(r.stderr.startswith('serve-web: '), r.stderr)
                self.assertIn(repr(port), r.stderr)

    def test_the_page_is_sent_cross_origin_isolated(self):
        server = subprocess.Popen([sys.executable, SERVE_WEB, '0', self.folder.name],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            address = server.stdout.readline().strip()
            port = int(address.rsplit(':', 1)[1].strip('/'))
            with socket.create_connection(('127.0.0.1', port), timeout=10) as s:
                s.sendall(b'GET /orbex.html HTTP/1.0\r\n\r\n')
                answer = b''
                while chunk := s.recv(4096):
                    answer += chunk
            head = answer.split(b'\r\n\r\n', 1)[0].decode('latin1')
            self.assertIn('200', head.splitlines()[0])
            self.assertIn('Cross-Origin-Opener-Policy: same-origin', head)
            self.assertIn('Cross-Origin-Embedder-Policy: require-corp', head)
        finally:
            server.kill()
            server.wait(timeout=10)
            server.stdout.close()
            server.stderr.close()

    def test_idle_connections_past_its_descriptors_neither_spin_nor_stop_it_answering(self):
        limit = 64

        def small_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

        server = subprocess.Popen([sys.executable, SERVE_WEB, '0', self.folder.name],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  preexec_fn=small_limit)
        idle = []
        try:
            address = server.stdout.readline().strip()
            self.assertTrue(address.startswith('http://127.0.0.1:'), address)
            port = int(address.rsplit(':', 1)[1].strip('/'))
            # More than the server has descriptors for: those it cannot take
            # yet wait in its queue, or fail to connect at all.
            for _ in range(2 * limit):
                s = socket.socket()
                s.settimeout(0.5)
                try:
                    s.connect(('127.0.0.1', port))
                    idle.append(s)
                except OSError:
                    s.close()
            self.assertGreater(len(idle), limit // 2)

            ticks_per_second = os.sysconf('SC_CLK_TCK')
            before = clock_ticks(server.pid)
            time.sleep(2)
            spent = (clock_ticks(server.pid) - before) / ticks_per_second
            self.assertLess(spent, 0.5, 'the server spins while its descriptors are taken')

            # A real request is answered once the idle ones have timed out.
            asked = socket.create_connection(('127.0.0.1', port), timeout=IDLE_SECONDS + SLACK_SECONDS)
            idle.append(asked)
            asked.sendall(b'GET /orbex.html HTTP/1.0\r\n\r\n')
            answer = b''
            deadline = time.monotonic() + 2 * IDLE_SECONDS + SLACK_SECONDS
            while not answer.endswith(b'</title>\n') and time.monotonic() < deadline:
                try:
                    part = asked.recv(4096)
                except socket.timeout:
                    break
                if not part:
                    break
                answer += part
            self.assertTrue(answer.startswith(b'HTTP/1.0 200'), answer[:80])
            self.assertTrue(answer.endswith(b'<title>orbex</title>\n'), answer[-80:])

            # And the first idle connection was closed by the server.
            first = idle[0]
            first.settimeout(SLACK_SECONDS)
            self.assertEqual(first.recv(1), b'', 'an idle connection still open')
            self.assertIsNone(server.poll(), 'the server ended')
        finally:
            for s in idle:
                s.close()
            server.kill()
            server.communicate(timeout=10)


if __name__ == '__main__':
    unittest.main()

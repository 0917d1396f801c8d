#!/usr/bin/python3
"""A slow link for measurements: a relay from 127.0.0.1 to a server on
127.0.0.1 that holds back every chunk it passes, in each direction, by the
same delay (25 ms: a round trip of 50 ms), and counts the turns of the
dialogue: how often the client sent after it had heard from the server,
that is the round trips it waited for.

It serves at most --max-connections connections, one after another or side
by side, and stops after --max-seconds whatever happens; it never connects
anywhere but 127.0.0.1. For each connection that has ended, one line of JSON
is appended to --log: {"turns": N, "client_bytes": N, "server_bytes": N}.

Usage: delay_relay.py --target-port P --port-file F --log F
       [--delay 0.025] [--max-connections 1000] [--max-seconds 3600]"""

import argparse
import asyncio
import json
import os

LOOPBACK = "127.0.0.1"
CHUNK = 1 << 16


class Dialogue:
    """Who spoke last, as the relay sees the chunks arrive."""

    def __init__(self):
        self.last = None
        self.turns = 0
        self.bytes = {"client": 0, "server": 0}

    def heard(self, side, size):
        if side == "client" and self.last != "client":
            self.turns += 1
        self.last = side
        self.bytes[side] += size


async def pump(reader, writer, side, dialogue, delay):
    """Reads chunks from one side and writes each to the other `delay`
    seconds after it came, in order; passes on the end of the stream."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, chunk = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if chunk is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(chunk)
            await writer.drain()

    delivery = asyncio.create_task(deliver())
    try:
        while True:
            chunk = await reader.read(CHUNK)
            if not chunk:
                break
            dialogue.heard(side, len(chunk))
            queue.put_nowait((loop.time() + delay, chunk))
    except OSError:  # a reset: the end of this side's stream all the same
        pass
    queue.put_nowait((loop.time() + delay, None))
    try:
        await delivery
    except OSError:  # the other side is gone: nothing more can reach it
        pass


class Relay:
    def __init__(self, args):
        self.args = args
        self.connections = 0
        self.finished = 0
        self.done = asyncio.Event()

    async def handle(self, client_reader, client_writer):
        self.connections += 1
        if self.connections >= self.args.max_connections:
            self.server.close()  # no more after this one
        dialogue = Dialogue()
        try:
            server_reader, server_writer = await asyncio.open_connection(LOOPBACK, self.args.target_port)
        except OSError:
            client_writer.close()
            self.end_one()
            return
        try:
            await asyncio.gather(pump(client_reader, server_writer, "client", dialogue, self.args.delay),
                                 pump(server_reader, client_writer, "server", dialogue, self.args.delay))
        finally:
            for w in (client_writer, server_writer):
                w.close()
            with open(self.args.log, "a") as log:
                log.write(json.dumps({"turns": dialogue.turns, "client_bytes": dialogue.bytes["client"],
                                      "server_bytes": dialogue.bytes["server"]}) + "\n")
            self.end_one()

    def end_one(self):
        self.finished += 1
        if self.finished >= self.args.max_connections:
            self.done.set()

    async def run(self):
        self.server = await asyncio.start_server(self.handle, LOOPBACK, 0)
        port = self.server.sockets[0].getsockname()[1]
        partial = self.args.port_file + ".partial"
        with open(partial, "w") as f:
            f.write(f"{port}\n")
        os.rename(partial, self.args.port_file)
        try:
            await asyncio.wait_for(self.done.wait(), self.args.max_seconds)
        except asyncio.TimeoutError:
            pass
        self.server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--delay", type=float, default=0.025)
    parser.add_argument("--max-connections", type=int, default=1000)
    parser.add_argument("--max-seconds", type=float, default=3600)
    args = parser.parse_args()
    if not 0 <= args.delay <= 1:
        parser.error("--delay is in seconds, at most 1")
    asyncio.run(Relay(args).run())


if __name__ == "__main__":
    main()

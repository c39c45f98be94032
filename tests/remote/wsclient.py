#!/usr/bin/env python3
"""Test client on Python's websockets: the same command scenario as node/client.js, one JSON line
per step. Usage: wsclient.py <ws url> <job suffix> <stream count>"""
import asyncio
import json
import sys

import websockets


async def main(url, suffix, stream_count):
    def out(step, reply):
        print(json.dumps({"step": step, "reply": reply}), flush=True)

    async with websockets.connect(url, max_size=2 ** 20) as ws:
        pending = []

        async def next_frame(test, timeout=10.0):
            for i, frame in enumerate(pending):
                if test(frame):
                    return pending.pop(i)
            loop = asyncio.get_running_loop()
            deadline = loop.time() + timeout
            while True:
                remaining = deadline - loop.time()
                if remaining <= 0:
                    return None
                try:
                    frame = json.loads(await asyncio.wait_for(ws.recv(), remaining))
                except asyncio.TimeoutError:
                    return None
                if test(frame):
                    return frame
                pending.append(frame)

        counter = 0

        async def request(obj):
            nonlocal counter
            counter += 1
            rid = "p%d" % counter
            await ws.send(json.dumps(dict(obj, requestId=rid)))
            return await next_frame(lambda f: f.get("requestId") == rid)

        greeting = await next_frame(lambda f: f.get("connected") is True)
        out("greeting", greeting)
        sid = greeting["socketId"]
        prg = "D_MOTOR_" + suffix
        out("ping", await request({"cmd": "PING"}))
        await ws.send(json.dumps({"cmd": " ping", "requestId": "blank"}))
        out("blank", await next_frame(lambda f: f.get("error") is True and "requestId" not in f))
        out("start", await request({"cmd": "startjob", "prg": prg, "job": "STATUS"}))
        out("startAgain", await request({"cmd": "startjob", "prg": prg, "job": "STATUS"}))
        out("startVirtual", await request({"cmd": "startjob", "prg": prg, "job": "STATUS_RPM", "virtual": "RPM"}))
        out("stopVirtual", await request({"cmd": "stopjob", "prg": prg, "job": "STATUS_RPM", "virtual": "RPM"}))
        out("stop", await request({"cmd": "stopjob", "prg": prg, "job": "STATUS"}))
        out("onceZero", await request({"cmd": "runjobonce", "prg": prg, "job": "IDENT", "socketId": 0}))
        out("onceForeign", await request({"cmd": "runjobonce", "prg": prg, "job": "IDENT", "socketId": sid + 1000}))
        await ws.send(json.dumps({"cmd": "runjobonce", "prg": prg, "job": "IDENT", "socketId": sid, "requestId": "own"}))
        order = []
        first = await next_frame(lambda f: f.get("requestId") == "own")
        second = await next_frame(lambda f: f.get("requestId") == "own")
        for f in (first, second):
            if f:
                order.append("ack" if f.get("ack") == "runJobOnce" else "result")
        out("onceAck", first if first and first.get("ack") == "runJobOnce" else second)
        out("onceResult", second if second and second.get("ack") == "runJobOnceResult" else first)
        out("onceOrder", order)
        out("destructive", await request({"cmd": "runjobonce", "prg": prg, "job": "FS_LOESCHEN", "socketId": sid}))
        out("ready", {})
        values = []
        while len(values) < stream_count:
            f = await next_frame(lambda x: x.get("ecu") == "STREAMECU", 15.0)
            if f is None:
                break
            values.append(f["results"][0]["value"])
        out("stream", values)


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 0))

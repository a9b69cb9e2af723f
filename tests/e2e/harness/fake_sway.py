#!/usr/bin/python3
"""A stand-in for sway's IPC socket that answers GET_TREE as the first word of the control file
says, read afresh for each request:

    good PID     a tree whose focused view is PID's
    deep PID     the same, after a branch 50,000 containers deep whose bottom view is focused
    types PID    the focused view is PID's; its rect, id and other fields have the wrong types
    huge         a well-formed tree of 10 MB
    missing      a header announcing 100,000 bytes, then nothing (the connection stays open)
    cut PID      a header, half the tree, then the connection closed
    dead         the focused view names a process that cannot exist, a new one each time

    fake_sway.py SOCKET-PATH CONTROL-FILE
"""
import json
import os
import socket
import struct
import sys
import threading

MAGIC = b"i3-ipc"
PID_MAX = int(open("/proc/sys/kernel/pid_max").read())
dead = [PID_MAX]


def view(pid, focused, id_, **extra):
    return dict({"id": id_, "type": "con", "pid": pid, "focused": focused, "visible": True,
                 "app_id": "fake", "rect": {"x": 0, "y": 0, "width": 640, "height": 480},
                 "nodes": [], "floating_nodes": []}, **extra)


def tree(views):
    return {"id": 1, "type": "root", "nodes": [
        {"id": 2, "type": "output", "nodes": [
            {"id": 3, "type": "workspace", "nodes": views, "floating_nodes": []}]}]}


def answer(mode, arg):
    """The bytes to send, and whether to close the connection after them."""
    if mode == "missing":
        return MAGIC + struct.pack("<II", 100000, 4), False
    if mode == "huge":
        body = json.dumps(tree([view(1, False, 10, name="x" * (10 << 20))])).encode()
    elif mode == "deep":
        depth = 50000
        deep = ('{"id":20,"nodes":[' * depth + json.dumps(view(1, True, 21)) + "]}" * depth)
        body = json.dumps(tree(["DEEP", view(arg, True, 10)])).replace('"DEEP"', deep).encode()
    elif mode == "types":
        body = json.dumps(tree([
            view(arg, True, None, rect={"width": "640", "height": None}, app_id=7,
                 visible="yes", window_properties=[], nodes={"pid": 1}),
            view("1", True, "11"), view(1.5, True, 12)])).encode()
    elif mode == "dead":
        dead[0] += 1
        body = json.dumps(tree([view(dead[0], True, 10)])).encode()
    else:
        body = json.dumps(tree([view(1, False, 11), view(arg, True, 10)])).encode()
    head = MAGIC + struct.pack("<II", len(body), 4)
    if mode == "cut":
        return head + body[:len(body) // 2], True
    return head + body, False


def serve(conn, control):
    with conn:
        while True:
            head = b""
            while len(head) < 14:
                chunk = conn.recv(14 - len(head))
                if not chunk:
                    return
                head += chunk
            length = struct.unpack("<I", head[6:10])[0]
            while length:
                length -= len(conn.recv(min(length, 65536)))
            with open(control) as f:
                words = f.read().split()
            data, close = answer(words[0], int(words[1]) if len(words) > 1 else 0)
            try:
                conn.sendall(data)
            except OSError:
                return
            if close:
                return


def main():
    path, control = sys.argv[1], sys.argv[2]
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)  # a stopped compositor's backlog fills at once
    print("ready", flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, control), daemon=True).start()


if __name__ == "__main__":
    main()

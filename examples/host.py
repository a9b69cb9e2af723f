#!/usr/bin/python3
"""A minimal host: starts the helper, waits for its ready line, chooses a key, asks for a
snapshot by id, matches the reply by id, and ends the helper by closing its input.

    examples/host.py build/focustap
"""
import json
import subprocess
import sys


def main(binary):
    helper = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                              encoding="utf-8", bufsize=1)

    def send(command):
        helper.stdin.write(json.dumps(command) + "\n")
        helper.stdin.flush()

    ready = json.loads(helper.stdout.readline())
    assert ready["ready"] is True, ready
    print("ready; accessibility:", ready["ax"])

    send({"watch": "cmd"})
    send({"front": "req-1"})
    for line in helper.stdout:
        message = json.loads(line)
        if "tap" in message:
            print("double tap of", message["tap"], "in", message["front"].get("app"))
        elif message.get("id") == "req-1":
            print("snapshot:", json.dumps(message["front"], ensure_ascii=False))
            break

    helper.stdin.close()  # end of input ends the helper
    return helper.wait()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/focustap"))

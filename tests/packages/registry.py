"""A package registry on 127.0.0.1 that serves the packed npm tarballs of a folder, as the npm
registry serves published ones, so that `npm install focustap` runs as it would for a user:

    python3 registry.py DIR   (prints the registry's URL, then serves until killed)
"""
import base64
import hashlib
import http.server
import json
import os
import sys
import tarfile
import urllib.parse


def packuments(folder, url):
    found = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".tgz"):
            continue
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            data = f.read()
        with tarfile.open(path) as tar:
            manifest = json.load(tar.extractfile("package/package.json"))
        manifest["dist"] = {
            "tarball": "%s/-/%s" % (url, name),
            "shasum": hashlib.sha1(data).hexdigest(),
            "integrity": "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode(),
        }
        doc = found.setdefault(manifest["name"], {"name": manifest["name"], "versions": {},
                                                  "dist-tags": {}})
        doc["versions"][manifest["version"]] = manifest
        doc["dist-tags"]["latest"] = manifest["version"]
    return found


def main(folder):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), None)
    url = "http://127.0.0.1:%d" % server.server_address[1]
    docs = packuments(folder, url)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path = urllib.parse.unquote(self.path.split("?")[0]).lstrip("/")
            if path.startswith("-/"):
                file = os.path.join(folder, os.path.basename(path))
                body, kind = (open(file, "rb").read(), "application/octet-stream") \
                    if os.path.isfile(file) else (None, None)
            else:
                doc = docs.get(path)
                body, kind = (json.dumps(doc).encode(), "application/json") if doc else (None, None)
            if body is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server.RequestHandlerClass = Handler
    print(url, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1])

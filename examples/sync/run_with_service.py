"""Runs the sync example against the test sync service: starts the service on a free port,
loads the data set, runs the example with the service's URL and passes its output and exit
status on. The service ends with this script.

    python3 run_with_service.py SYNC_SERVICE DATA_SET EXAMPLE WORK_DIR
"""

import json
import subprocess
import sys
import urllib.request

TOKEN = "example-token"


def main() -> int:
    service_path, data_set, example, work = sys.argv[1:5]
    service = subprocess.Popen(
        [sys.executable, service_path, "--port", "0", "--exit-on-stdin-eof", "--token", TOKEN],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = service.stdout.readline()
        if not line.startswith("PORT "):
            print(f"the sync service did not start: {line!r}", file=sys.stderr)
            return 1
        url = f"http://127.0.0.1:{int(line.split()[1])}"
        with open(data_set, encoding="utf-8") as f:
            body = json.dumps(json.load(f)).encode()
        request = urllib.request.Request(url + "/test/data", data=body, method="POST",
                                         headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=10).read()
        return subprocess.run([example, url, work], timeout=120).returncode
    finally:
        service.stdin.close()
        service.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())

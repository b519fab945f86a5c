#!/usr/bin/env bash
# Builds the page (maskpaint compiled to WebAssembly with Debian's emscripten) into
# build-web/site and serves it on this computer only, printing the address:
#   scripts/web.sh [--build-only] [--port N]
#   scripts/web.sh --serve DIR [--port N]    (serves a site already built, as it would be served)
# The site is static (index.html, maskpaint.js, maskpaint.wasm, glyphs.bin, sample.vel): copy the
# folder to any web server. MASKPAINT_GLYPHS may name an already built maskpaint-glyphs to use
# (make-sample beside it is used too).
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=0
port=8098
serve_dir=
while [ $# -gt 0 ]; do
  case "$1" in
    --build-only) build_only=1 ;;
    --serve) serve_dir="${2:-}"; [ $# -gt 1 ] && shift ;;
    --port) port="${2:-}"; [ $# -gt 1 ] && shift ;;
    --port=*) port="${1#--port=}" ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "web.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done

if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "web.sh: --port '$port' is no port number (1..65535)" >&2
  exit 2
fi

# The Python that install-deps.sh installs (Debian's python3), not whatever python3 is first on
# PATH: it serves the site.
python=/usr/bin/python3
[ -x "$python" ] || ./scripts/install-deps.sh --web

# The static server, bound to this computer only. A port already taken is said in one line.
# With --check it only tries the port and lets it go, so that a taken port is said before the
# build rather than minutes after; otherwise it takes this script's place, so that Ctrl+C and a
# kill of the script reach it.
serve() {
  local run=(exec)
  [ "${3:-}" = --check ] && run=()
  "${run[@]}" "$python" - "$@" <<'PYTHON'
import concurrent.futures, email.utils, functools, gzip, http.server, io, os, subprocess, sys
port, site = int(sys.argv[1]), sys.argv[2]

# Each file with its type, revalidated on every visit (a file unchanged since is a 304), and
# gzipped for a browser that takes it. The gzip is zopfli's (the module 142 KB, where gzip -9
# makes 150 KB and zlib's level 9 151 KB), made for every file at once before the server says
# it serves (1.6 s, the sample picture's) and again for a file that changed; without zopfli,
# gzip -9's.
def pack(path):
    for command in (["zopfli", "--i5", "-c", path], ["gzip", "-9nc", path]):
        try:
            return subprocess.run(command, check=True, capture_output=True).stdout
        except (OSError, subprocess.CalledProcessError):
            pass
    with open(path, "rb") as f:
        return gzip.compress(f.read(), 9)

def packable(path):
    return os.path.isfile(path) and os.path.splitext(path)[1] != ".png"

class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript",
                      ".webmanifest": "application/manifest+json", ".svg": "image/svg+xml"}
    packed = {}

    def end_headers(self):
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path) and self.path.split("?")[0].endswith("/"):
            path = os.path.join(path, "index.html")
        if not packable(path) or "gzip" not in self.headers.get("Accept-Encoding", ""):
            return super().send_head()
        mtime = int(os.stat(path).st_mtime)
        since = self.headers.get("If-Modified-Since")
        try:
            if since and email.utils.parsedate_to_datetime(since).timestamp() >= mtime:
                self.send_response(304)
                self.end_headers()
                return None
        except (TypeError, ValueError):
            pass
        key = (path, mtime)
        if key not in Handler.packed:
            Handler.packed[key] = pack(path)
        body = Handler.packed[key]
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Last-Modified", self.date_time_string(mtime))
        self.end_headers()
        return io.BytesIO(body)

handler = functools.partial(Handler, directory=site)
try:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
except OSError as e:
    print(f"web.sh: cannot serve on 127.0.0.1 port {port}: {e.strerror}; "
          "choose another with --port N", file=sys.stderr)
    sys.exit(1)
if len(sys.argv) > 3 and sys.argv[3] == "--check":
    server.server_close()
    sys.exit(0)
files = [p for p in (os.path.join(site, n) for n in os.listdir(site)) if packable(p)]
with concurrent.futures.ThreadPoolExecutor(max(1, len(files))) as pool:
    for path, body in zip(files, pool.map(pack, files)):
        Handler.packed[(path, int(os.stat(path).st_mtime))] = body
print(f"web.sh: serving http://127.0.0.1:{port}/ (Ctrl+C stops)", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PYTHON
}
if [ -n "$serve_dir" ]; then
  [ -f "$serve_dir/index.html" ] || { echo "web.sh: --serve '$serve_dir' holds no built site" >&2; exit 2; }
  serve "$port" "$serve_dir"
fi
[ "$build_only" -eq 1 ] || serve "$port" build-web/site --check

./scripts/install-deps.sh --web
# emscripten's optimizer runs on node and needs Debian's acorn.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
jobs=$(nproc)

# The glyph atlas, rendered natively with FreeType from the packaged fonts, and the sample
# picture a first visit starts with, written natively by make-sample (beside the given
# maskpaint-glyphs, or built with it).
glyphs_tool=${MASKPAINT_GLYPHS:-}
sample_tool=
[ -n "$glyphs_tool" ] && sample_tool=$(dirname "$glyphs_tool")/make-sample
if [ -z "$glyphs_tool" ] || ! [ -x "$sample_tool" ]; then
  cmake -S . -B build-web/native -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMASKPAINT_WINDOW=OFF -DMASKPAINT_BENCH=OFF >/dev/null
  cmake --build build-web/native -j "$jobs" --target maskpaint-glyphs make-sample
  glyphs_tool=build-web/native/bin/maskpaint-glyphs
  sample_tool=build-web/native/bin/make-sample
fi
mkdir -p build-web
"$glyphs_tool" build-web/glyphs.bin
"$sample_tool" build-web/sample.vel >/dev/null

# A build directory configured from host/web alone, as the page once was, cannot take the tree.
if grep -qs '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/host/web$' build-web/wasm/CMakeCache.txt; then
  rm -rf build-web/wasm
fi
emcmake cmake -S . -B build-web/wasm -DCMAKE_BUILD_TYPE=Release \
  -DGLYPH_ATLAS="$PWD/build-web/glyphs.bin" -DSAMPLE_PICTURE="$PWD/build-web/sample.vel" \
  -DSITE_DIR="$PWD/build-web/site" >/dev/null
cmake --build build-web/wasm -j "$jobs"
echo "web.sh: the page is in build-web/site"

[ "$build_only" -eq 1 ] && exit 0
serve "$port" build-web/site

#!/usr/bin/env bash
# The update download beside curl: a 200 MiB package on the loopback HTTPS test server, fetched by
# `download_and_install` (hand-off replaced by a stub) and by `curl -o` followed by `sha256sum`,
# with the ratio and the peak memory of both printed in one run.
#
#   bench/update.sh [BUILD_DIR] [MIB] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/release}")
mib="${2:-200}"
runs="${3:-3}"
bench="$build_dir/update_bench"
[ -x "$bench" ] || { echo "update.sh: $bench is missing (build the release preset first)"; exit 1; }
for tool in curl sha256sum openssl python3; do
  command -v "$tool" >/dev/null || { echo "update.sh: $tool is needed"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-update-bench-XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"

# A test CA and a certificate for 127.0.0.1, as the C++ test fixture makes them.
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 -subj "/CN=Lumaret Bench CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req "${ec[@]}" -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -out "$work/server.pem" -days 2 -extfile "$work/server.ext" 2>/dev/null

head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/package.deb"
sha=$(sha256sum "$work/package.deb" | cut -d' ' -f1)

coproc SERVER { python3 tests/servers/http_test_server.py --cert "$work/server.pem" --key "$work/server.key"; }
server_pid=$SERVER_PID
read -r hello <&"${SERVER[0]}"
port=$(printf '%s' "$hello" | tr -dc '0-9')
host="127.0.0.1:$port"
url="https://$host/lumaret/files/Lumaret_1.0.2_amd64.deb"
feed="{\\\"linux_version\\\":\\\"1.0.2\\\",\\\"linux_channel\\\":\\\"stable\\\",\\\"linux_url\\\":\\\"$url\\\",\\\"linux_sha256\\\":\\\"$sha\\\"}"
echo "{\"op\":\"route\",\"path\":\"/lumaret/latest.json\",\"replies\":[{\"body\":\"$feed\"}]}" >&"${SERVER[1]}"
read -r _ <&"${SERVER[0]}"
echo "{\"op\":\"route\",\"path\":\"/lumaret/files/Lumaret_1.0.2_amd64.deb\",\"replies\":[{\"body_file\":\"$work/package.deb\"}]}" >&"${SERVER[1]}"
read -r _ <&"${SERVER[0]}"

echo "package: $mib MiB over loopback HTTPS; $(curl --version | sed -n 1p | cut -d' ' -f1-2)"
"$bench" "$host" "$work/ca.pem" "$url" "$sha" "$work/run" "$runs"
/usr/bin/time -f "curl peak: %M KiB" curl -s --cacert "$work/ca.pem" -o "$work/peer.deb" "$url"

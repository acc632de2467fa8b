#!/usr/bin/env bash
# Remote inputs read exactly what the local file gives. A seeded BAM is served on
# 127.0.0.1 by nginx over http and https (a test CA made with openssl req), directly,
# through tinyproxy with Basic authentication and through dante (SOCKS5 with user
# name authentication), and by a loopback S3 stub that checks every signature with
# botocore. For each route the readdata tests compare raw bytes at random offsets,
# the inflated BGZF stream and every BAM record (whole file and indexed regions) with
# the local file, and the driver tests compare whole runs of the test-only read
# counting algorithm. All servers run from private configs in a temp dir and are stopped
# at the end.
# Usage: remote_inputs.sh <driver> <build-dir>
set -euo pipefail
build=$(cd "$2" && pwd)
src=${GALVORIN_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tests="$build/tests/readdata_tests"
driver_tests="$build/tests/driver_tests"
for tool in nginx tinyproxy danted samtools openssl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
# botocore comes with Debian's python3-botocore: its interpreter, not whichever
# python3 comes first on PATH.
py=/usr/bin/python3
$py -c 'import botocore' || { echo "missing python3-botocore"; exit 1; }
[ -x "$tests" ] && [ -x "$driver_tests" ] || { echo "missing $tests or $driver_tests"; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
# nginx workers and dante drop to an unprivileged user that must reach the files.
chmod 755 "$tmp"
cd "$tmp"
mkdir -p www/data s3/bucket/dir nginx logs

freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitport() {
  for _ in $(seq 50); do
    python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),0.2)" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "server on port $1 did not start"; cat logs/* 2>/dev/null; exit 1
}

# ---- data: a sorted, indexed BAM of seeded random reads (several MiB)
python3 - <<'PY'
import random
rng = random.Random(909)
out = open("in.sam", "w")
out.write("@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:200000\n@SQ\tSN:chr2\tLN:80000\n@RG\tID:g1\tSM:s1\n")
for contig, n, length in (("chr1", 16000, 200000), ("chr2", 6000, 80000)):
    pos = sorted(rng.randrange(1, length - 200) for _ in range(n))
    for i, p in enumerate(pos):
        seq = "".join(rng.choice("ACGT") for _ in range(150))
        qual = "".join(chr(35 + rng.randrange(40)) for _ in range(150))
        out.write("%s_%d\t%d\t%s\t%d\t60\t150M\t*\t0\t0\t%s\t%s\tRG:Z:g1\n"
                  % (contig, i, rng.choice((0, 16)), contig, p, seq, qual))
for i in range(50):
    out.write("unplaced%d\t4\t*\t0\t0\t*\t*\t0\t0\tACGTACGT\tIIIIIIII\tRG:Z:g1\n" % i)
PY
samtools view -b -o www/data/in.bam in.sam
samtools index www/data/in.bam
cp www/data/in.bam "s3/bucket/dir/in put+1.bam"
cp www/data/in.bam.bai "s3/bucket/dir/in put+1.bam.bai"
chmod -R a+rX www s3
local_bam="$tmp/www/data/in.bam"

# ---- test CA and a server certificate for localhost / 127.0.0.1
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=galvorin test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile server.ext 2>/dev/null
# A certificate from another CA: the client must refuse it.
openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -out rogue.pem -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null
chmod 644 ./*.key

# ---- nginx: http, https, and https with the rogue certificate
http_port=$(freeport); https_port=$(freeport); rogue_port=$(freeport)
cat > nginx/nginx.conf <<CONF
daemon off;
worker_processes 2;
pid $tmp/nginx/nginx.pid;
error_log $tmp/logs/nginx-error.log warn;
events { worker_connections 256; }
http {
  access_log $tmp/logs/nginx-access.log;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$http_port; root $tmp/www; }
  server { listen 127.0.0.1:$https_port ssl; root $tmp/www;
           ssl_certificate $tmp/server.pem; ssl_certificate_key $tmp/server.key; }
  server { listen 127.0.0.1:$rogue_port ssl; root $tmp/www;
           ssl_certificate $tmp/rogue.pem; ssl_certificate_key $tmp/rogue.key; }
}
CONF
nginx -e "$tmp/logs/nginx-error.log" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" &
pids+=($!)

# ---- tinyproxy with Basic authentication
proxy_port=$(freeport)
cat > tinyproxy.conf <<CONF
Port $proxy_port
Listen 127.0.0.1
Timeout 60
MaxClients 20
LogFile "$tmp/logs/tinyproxy.log"
LogLevel Connect
PidFile "$tmp/tinyproxy.pid"
Allow 127.0.0.1
BasicAuth proxyuser pr0xy-pass_1.x
DisableViaHeader Yes
CONF
[ "$(id -u)" -eq 0 ] && printf 'User nobody\nGroup nogroup\n' >> tinyproxy.conf
touch logs/tinyproxy.log && chmod 666 logs/tinyproxy.log
tinyproxy -d -c "$tmp/tinyproxy.conf" >"$tmp/logs/tinyproxy.out" 2>&1 &
pids+=($!)

# ---- dante: SOCKS5 with user name authentication. The account exists only in a
# private mount namespace (copies of passwd and a one-line shadow bound over the
# system's), so nothing on the machine changes. Without namespaces, no auth.
socks_port=$(freeport)
socks_user=socktest socks_pass='sock pw!'
socks_method=username
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  { cat /etc/passwd; echo "$socks_user:x:65001:65534::/nonexistent:/usr/sbin/nologin"; } > passwd
  echo "$socks_user:$(openssl passwd -6 -salt galvorin1 "$socks_pass"):19000:0:99999:7:::" > shadow
  chmod 644 passwd; chmod 600 shadow
  wrap=(unshare -m sh -c "mount --bind '$tmp/passwd' /etc/passwd && mount --bind '$tmp/shadow' /etc/shadow && exec \"\$0\" \"\$@\"")
else
  echo "note: no private mount namespace; dante runs without authentication"
  socks_method=none; wrap=()
fi
cat > danted.conf <<CONF
logoutput: $tmp/logs/danted.log
internal: 127.0.0.1 port = $socks_port
external: 127.0.0.1
socksmethod: $socks_method
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
  command: connect
  log: connect error
}
CONF
touch logs/danted.log && chmod 666 logs/danted.log
"${wrap[@]}" danted -f "$tmp/danted.conf" -N 1 >"$tmp/logs/danted.out" 2>&1 &
pids+=($!)

# ---- S3 stub checking every signature with botocore
s3_access="AKIDGALVORINTEST" s3_secret="s3cr3t key/with+reserved=chars &more" s3_region="eu-west-3"
$py "$src/tests/support/s3_stub.py" "$tmp/s3" "$tmp/s3.port" "$tmp/logs/s3.log" \
  "$s3_access" "$s3_secret" "$s3_region" 2>"$tmp/logs/s3.err" &
pids+=($!)
for _ in $(seq 100); do [ -s s3.port ] && break; sleep 0.1; done
s3_port=$(cat s3.port)

for p in "$http_port" "$https_port" "$rogue_port" "$proxy_port" "$socks_port" "$s3_port"; do waitport "$p"; done

http_url="http://127.0.0.1:$http_port/data/in.bam"
https_url="https://localhost:$https_port/data/in.bam"
printf '%s\t%s\n%s\t%s\n' "$http_url" "$local_bam" "$https_url" "$local_bam" > routes.txt

# Each route: bytes, BGZF stream and records (readdata tests), then whole driver runs
# with the test-only read-counting algorithm (driver tests), against the local file.
accept() {  # <name> <list> [env assignments...]
  local name=$1 list=$2; shift 2
  local out bin filter
  for bin in "$tests:RemoteAcceptance.*" "$driver_tests:RemoteDriverAcceptance.*"; do
    filter=${bin##*:}; bin=${bin%:*}
    if ! out=$(env -u http_proxy -u HTTP_PROXY -u no_proxy -u NO_PROXY "$@" GALVORIN_CA_BUNDLE="$tmp/ca.pem" \
        GALVORIN_REMOTE_ACCEPT="$list" "$bin" --gtest_filter="$filter" 2>&1); then
      echo "$out"; echo "FAILED: $name ($filter)"; exit 1
    fi
    echo "$out" | grep -q "\[  PASSED  \] 1 test" || { echo "$out"; echo "FAILED: $name ($filter)"; exit 1; }
  done
  echo "ok: $name"
}

accept "direct http and https" routes.txt
accept "through tinyproxy with Basic auth" routes.txt http_proxy="http://proxyuser:pr0xy-pass_1.x@127.0.0.1:$proxy_port"
grep -q "CONNECT localhost:$https_port" logs/tinyproxy.log || { cat logs/tinyproxy.log; echo "tinyproxy was not used"; exit 1; }
if [ "$socks_method" = username ]; then
  socks_proxy="socks5://$socks_user:sock%20pw%21@127.0.0.1:$socks_port"
else
  socks_proxy="socks5://127.0.0.1:$socks_port"
fi
accept "through dante (SOCKS5)" routes.txt http_proxy="$socks_proxy"
grep -q "tcp/connect .*127.0.0.1.$https_port" logs/danted.log || { tail -5 logs/danted.log; echo "dante was not used"; exit 1; }
if [ "$socks_method" = username ]; then
  grep -q "username%$socks_user@" logs/danted.log || { tail -5 logs/danted.log; echo "dante did not authenticate"; exit 1; }
fi

printf '%s\t%s\n' "s3://bucket/dir/in put+1.bam" "$local_bam" > s3routes.txt
accept "S3 stub with botocore-checked signatures" s3routes.txt GALVORIN_S3_ENDPOINT="http://127.0.0.1:$s3_port" \
  AWS_ACCESS_KEY_ID="$s3_access" AWS_SECRET_ACCESS_KEY="$s3_secret" AWS_DEFAULT_REGION="$s3_region" \
  AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_CONFIG_FILE=/dev/null GALVORIN_AWS_METADATA_ADDR=127.0.0.1:1
grep -q '^ok$' logs/s3.log || { echo "the S3 stub verified nothing"; exit 1; }
if grep '^bad' logs/s3.log; then echo "signatures rejected by botocore"; exit 1; fi
echo "S3 stub verified $(grep -c '^ok$' logs/s3.log) signed requests"

# Refusals: a certificate from another CA, a wrong proxy password, wrong S3 keys.
refuse() {  # <name> <expected text> <url> [env...]
  local name=$1 want=$2 url=$3; shift 3
  printf '%s\t%s\n' "$url" "$local_bam" > bad.txt
  local out
  if out=$(env -u http_proxy -u HTTP_PROXY "$@" GALVORIN_CA_BUNDLE="$tmp/ca.pem" GALVORIN_REMOTE_ACCEPT=bad.txt \
      "$tests" --gtest_filter='RemoteAcceptance.*' 2>&1); then
    echo "$out"; echo "FAILED: $name was accepted"; exit 1
  fi
  echo "$out" | grep -qE "$want" || { echo "$out"; echo "FAILED: $name without '$want'"; exit 1; }
  echo "ok: $name refused"
}
refuse "certificate of another CA" "TLS handshake with localhost failed" "https://localhost:$rogue_port/data/in.bam"
refuse "wrong proxy password" "Response 40[17]" "$https_url" http_proxy="http://proxyuser:wrong@127.0.0.1:$proxy_port"
refuse "wrong S3 secret" "Response 403" "s3://bucket/dir/in put+1.bam" GALVORIN_S3_ENDPOINT="http://127.0.0.1:$s3_port" \
  AWS_ACCESS_KEY_ID="$s3_access" AWS_SECRET_ACCESS_KEY="not the secret" AWS_DEFAULT_REGION="$s3_region" \
  AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_CONFIG_FILE=/dev/null GALVORIN_AWS_METADATA_ADDR=127.0.0.1:1
exit 0

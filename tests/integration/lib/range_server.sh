# Sourced by the integration tests that read inputs over HTTP.
# start_range_server DIR LOG: serves DIR with byte ranges (lib/range_server.py) on a free
# loopback port in the background, its messages into LOG, and waits until it takes
# connections (5 s at most). Sets range_port and range_server_pid. Needs $src.
start_range_server() {
  range_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  python3 "$src/tests/integration/lib/range_server.py" "$range_port" "$1" >"$2" 2>&1 &
  range_server_pid=$!
  for _ in $(seq 100); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$range_port),0.2)" 2>/dev/null && break
    sleep 0.05
  done
}

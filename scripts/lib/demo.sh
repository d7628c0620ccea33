# shellcheck shell=bash
# What the demonstration scripts (run.sh, run-dialog.sh, run-station.sh) share:
# starting a paced emulator and making a firmware image it takes.

# demo_start_emulator SIM OUT [EMULATOR ARGS...]: starts SIM --pace in the
# background with its output in OUT and waits for the port it prints first.
# Sets DEMO_SIM_PID and DEMO_PORT (the name after /dev/); fails if none came.
demo_start_emulator() {
  local sim=$1 out=$2
  shift 2
  "$sim" --pace "$@" >"$out" &
  DEMO_SIM_PID=$!
  for _ in $(seq 100); do
    [ -s "$out" ] && break
    kill -0 "$DEMO_SIM_PID" 2>/dev/null || break
    sleep 0.05
  done
  DEMO_PORT=$(head -n 1 "$out")
  [ -n "$DEMO_PORT" ]
}

# demo_image FILE BLOCKS: a random image of BLOCKS whole blocks of 256 bytes,
# so that its trailer (version 1.03, low byte first, then "ACFW") goes out in
# the last block and the emulator takes it as its new version.
demo_image() {
  {
    head -c $(($2 * 256 - 6)) /dev/urandom
    printf '\x67\x00ACFW'
  } >"$1"
}

#!/usr/bin/env bash
# Builds the programmer and runs it on the virtual board the way the USB download host would:
# says which images it carries, prints its console, how the run ended and the result record, and
# keeps the NAND image. Extra arguments go to `fwprog-host run` (for example --faults 'bad=5,77');
# a --nand or --json among them takes the place of the script's build/fwprog.nand or
# build/run.json, and a relative file name is taken from the directory the script is called in.
set -euo pipefail

build=build  # the default preset's build directory, relative to the source tree

# run_options DIR ARGS...: the arguments for fwprog-host in `host_args`, with the script's own
# --image, --nand and --json, unless the user gave --nand or --json; `nand` and `json` are the
# files the run uses. File names are taken from DIR. Returns 2 for an --image: the script runs the
# image it builds.
run_options() {
  local dir=$1 arg value
  shift
  nand=$build/fwprog.nand json=$build/run.json
  local own_nand=1 own_json=1
  local -a user=()
  while (($#)); do
    arg=$1
    shift
    case $arg in
      --)
        user+=("$arg" "$@")
        break
        ;;
      --image | --image=*)
        echo "scripts/run.sh: $arg: the script runs the image it builds;" \
          "run $build/tools/fwprog-host run --image FILE for another" >&2
        return 2
        ;;
      --nand | --json | --trace | --symbols | --nand=* | --json=* | --trace=* | --symbols=*) ;;
      *)
        user+=("$arg")
        continue
        ;;
    esac
    case ${arg%%=*} in
      --nand) own_nand=0 ;;
      --json) own_json=0 ;;
    esac
    if [[ $arg == *=* ]]; then
      value=${arg#*=}
      arg=${arg%%=*}
    elif (($#)) && [[ $1 != -* ]]; then
      value=$1
      shift
    else
      user+=("$arg")  # no value: fwprog-host says so
      continue
    fi
    # An empty name stays empty, for fwprog-host to refuse.
    if [[ -n $value && $value != /* ]]; then
      value=$dir/$value
    fi
    case $arg in
      --nand) nand=$value ;;
      --json) json=$value ;;
    esac
    user+=("$arg" "$value")
  done
  host_args=(run --image "$build/firmware/fwprog.bin")
  ((own_nand)) && host_args+=(--nand "$nand")
  ((own_json)) && host_args+=(--json "$json")
  host_args+=("${user[@]}")
  return 0
}

# A file's identity and modification time, empty when it does not exist.
stamp() { stat -c '%d %i %y' -- "$1" 2>/dev/null || true; }

# run_host: runs fwprog-host with `host_args` and names the files it wrote; returns its status.
run_host() {
  local before status=0
  before=$(stamp "$json")
  "$build/tools/fwprog-host" "${host_args[@]}" || status=$?
  echo
  # The summary is this run's when the file changed; a device (/dev/null) when the run ran.
  if { [[ -f $json ]] && [[ $(stamp "$json") != "$before" ]]; } ||
    { [[ -e $json && ! -f $json ]] && ((status != 2)); }; then
    echo "NAND image (2048 + 64 bytes per page, kept for the next run): $nand"
    echo "run summary (JSON): $json"
  else
    echo "no run summary: fwprog-host wrote none (its reason is above)"
  fi
  return "$status"
}

# Sourced (the tests do), the script defines the functions above and runs nothing.
if [[ ${BASH_SOURCE[0]} != "$0" ]]; then
  return 0
fi

here=$PWD
cd "$(dirname "$0")/.."
run_options "$here" "$@" || exit

# A summary the script left at its own place must not pass for this run's, even when this one
# never starts.
if [[ $json == "$build/run.json" ]]; then
  rm -f "$json"
fi

scripts/setup.sh
cmake --preset default >/dev/null
# Only what the run needs: the programmer and the host tool, not the tests' firmware variants.
cmake --build --preset default --target firmware fwprog-host

# The payload is the one the build's cache holds, which an earlier configure may have chosen.
images=$(sed -n 's/^FWPROG_IMAGES:[A-Z]*=//p' "$build/CMakeCache.txt")
echo
echo "carried images: FWPROG_IMAGES=${images:-default}, kept in $build/CMakeCache.txt from the last configure"
echo "(cmake --preset default -DFWPROG_IMAGES=default returns to the default job's five):"
cat "$build/firmware/payload/carried.txt"
echo

status=0
run_host || status=$?
exit "$status"

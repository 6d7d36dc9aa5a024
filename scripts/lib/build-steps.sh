# Steps the scripts share, sourced by them (not run on its own): configuring and
# building with the build's whole output in a log file under the build folder, while
# the terminal gets a short line per stage and, on a terminal, one progress line that
# updates in place.
#
#   configure_build NAME BUILD_DIR CMAKE_ARGUMENTS...   output in BUILD_DIR/configure.log
#   build_with_progress NAME BUILD_DIR JOBS WHAT         output in BUILD_DIR/build.log
#   quiet_step NAME LOG COMMAND...                       output in LOG, shown on failure
#   folder_listing DIR                                   its files two levels deep, in one line
#
# NAME begins each line ("demo", "install").

# m:ss from a number of seconds.
elapsed_text() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }

configure_build() {
  local name=$1 build=$2; shift 2
  mkdir -p "$build"
  if ! cmake -S . -B "$build" -G Ninja "$@" > "$build/configure.log" 2>&1; then
    cat "$build/configure.log" >&2
    echo "$name: configuring $build/ failed; its output is above and in $build/configure.log" >&2
    return 1
  fi
}

# Reads the build's output and keeps one line, "[done/total]" steps, up to date.
show_progress() {
  local name=$1 began=$2 line
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      printf '\r\033[K%s: %s/%s steps (%d%%), %s' "$name" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" \
        $((BASH_REMATCH[1] * 100 / BASH_REMATCH[2])) "$(elapsed_text $((SECONDS - began)))"
    fi
  done
  printf '\r\033[K'
}

# Off a terminal (a log, CI, a pipe): a plain line each time the build passes another
# tenth of its steps, so that a long build is seen to go on.
show_tenths() {
  local name=$1 began=$2 line tenth shown=0
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      tenth=$((BASH_REMATCH[1] * 10 / BASH_REMATCH[2]))
      if [ "$tenth" -gt "$shown" ] && [ "$tenth" -lt 10 ]; then
        shown=$tenth
        echo "$name: $((tenth * 10))% built (${BASH_REMATCH[1]}/${BASH_REMATCH[2]} steps), $(elapsed_text $((SECONDS - began)))"
      fi
    fi
  done
}

build_with_progress() {
  local name=$1 build=$2 jobs=$3 what=$4 log=$2/build.log began=$SECONDS status=0
  echo "$name: building $what in $build/ ($jobs jobs; the build's output goes to $log)"
  if [ -t 1 ]; then
    cmake --build "$build" -j "$jobs" 2>&1 | tee "$log" | show_progress "$name" "$began" || status=$?
  else
    cmake --build "$build" -j "$jobs" 2>&1 | tee "$log" | show_tenths "$name" "$began" || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "$name: the build failed after $(elapsed_text $((SECONDS - began))); the end of its output is above, all of it in $log" >&2
    return 1
  fi
  local steps
  steps=$(grep -c '^\[[0-9]*/[0-9]*\]' "$log" || true)
  echo "$name: built in $(elapsed_text $((SECONDS - began))) ($steps steps)"
}

quiet_step() {
  local name=$1 log=$2; shift 2
  if ! "$@" > "$log" 2>&1; then
    cat "$log" >&2
    echo "$name: '$*' failed; its output is above and in $log" >&2
    return 1
  fi
}

# "a, b/c, Tools/7z -> /usr/bin/7zz": the files and links of an installed folder.
folder_listing() {
  (cd "$1" && find . -mindepth 1 -maxdepth 2 ! -type d | sort | sed 's|^\./||' \
    | while read -r entry; do [ -L "$entry" ] && echo "$entry -> $(readlink "$entry")" || echo "$entry"; done) \
    | paste -sd ';' | sed 's/;/, /g'
}

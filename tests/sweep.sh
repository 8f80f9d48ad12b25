#!/usr/bin/env bash
# The save swept call by call: for each way into place, one save is traced
# (strace -f), then run again once for every call of that trace killed there
# (SIGKILL) and, separately, failed there with EIO, ENOSPC, EINTR and EACCES
# (EEXIST and EXDEV too on renames and links); after each run the rule of
# the save is checked:
#
#   status 0: the new bytes at the output's name, with the old file's mode,
#             access list and user attribute, and no .recolor-* file left;
#   status 1: the old file at the name as it was (or no file, for a new
#             name) and nothing left, or a message that says what is left
#             where, which is then so;
#   killed:   the old file or the new one at the name, whole, with the old
#             one's metadata; left .recolor-* files hold the new bytes (never
#             more open than the old file) or the old ones.
#
# The ways:
#   in-place     a 0640 file with a named user's access list entry and a
#                user.origin attribute, painted in place (the exchange, on
#                Linux; the rename over, elsewhere)
#   new-name     a new output name (the rename that cannot replace, on Linux;
#                the link, elsewhere)
#   rename-over  in place, the exchange refused (EINVAL)
#   link         a new name, the rename that cannot replace refused
#   move-aside   in place, the rename over refused (EEXIST)
#
# A way's refusals are strace injections too, and strace keeps one injection
# for each call: the call that a refusal injects is not failed at the
# instance it refuses, and a fault at a later instance of it takes the
# refusal's place, so that such a run saves by the way before (the move
# aside's own renames are the rename over's call: their faults are run, on
# the rename over, and the move aside's are in the FAT tests).
#
# Usage: sweep.sh RECOLOR [JOBS [all|list]], the last word for the
# attributes that the build keeps (every one, or the access list). Needs strace, setfacl and setfattr, and a
# temporary folder that keeps access lists and user attributes; without them
# it says so and succeeds (ctest shows it skipped through SKIP_RETURN_CODE
# 77).
set -uo pipefail

recolor=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
jobs=${2:-2}
# The attributes that the build keeps: every one (Linux's attribute calls),
# or only the access list (the POSIX.1e calls of the generic build).
kept=${3:-all}
here=$(cd "$(dirname "$0")" && pwd)

# A 3 x 2 picture, 24-bit, with pure red at its first pixel: 54 header bytes
# and two rows of 9 bytes and 3 of padding.
make_picture() {
  {
    printf 'BM\x4e\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
    printf '\x28\x00\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00\x01\x00\x18\x00'
    printf '\x00\x00\x00\x00\x18\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00'
    printf '\x00\x00\x00\x00\x00\x00\x00\x00'
    printf '\x00\x00\xff\x10\x20\x30\x40\x50\x60\x00\x00\x00'
    printf '\x11\x21\x31\x41\x51\x61\x71\x81\x91\x00\x00\x00'
  } > "$1"
}

# What a file carries, in one line: mode, owner and every attribute (the
# access list among them).
metadata() {
  local attributes
  local pattern=-
  [ "$kept" = list ] && pattern='^system\.posix_acl_access$'
  attributes=$(getfattr -h -d -m "$pattern" -e hex "$1" 2> /dev/null)
  echo "$(stat -c '%a %u %g' "$1") ${attributes#*$'\n'}"
}

# Sets up a run's folder for a way, as a copy of the way's own: in.bmp for
# a new name, or image.bmp as the file painted in place.
set_up() {
  local dir=$1 way=$2
  case $way in
    new-name | link) cp -a "$work/new-name-folder" "$dir" ;;
    *) cp -a "$work/in-place-folder" "$dir" ;;
  esac
}

# Makes the ways' folders: the 0640 file with a named user's entry and an
# attribute, for in place.
make_folders() {
  mkdir "$work/new-name-folder" "$work/in-place-folder"
  cp "$work/old.bmp" "$work/new-name-folder/in.bmp"
  local file="$work/in-place-folder/image.bmp"
  cp "$work/old.bmp" "$file"
  chmod 0640 "$file"
  setfacl -m u:1234:r "$file"
  setfattr -n user.origin -v scanner "$file"
}

# The way's arguments and refusals.
way_args() {
  case $1 in
    new-name | link) echo "$2/in.bmp $2/in.bmp $2/out.bmp" ;;
    *) echo "$2/image.bmp $2/image.bmp $2/image.bmp" ;;
  esac
}
way_refusals() {
  case $1 in
    rename-over) echo "renameat2:error=EINVAL" ;;
    link) echo "renameat2:error=EINVAL" ;;
    move-aside) echo "renameat2:error=EINVAL rename,renameat:error=EEXIST:when=1" ;;
  esac
}

# Runs one save of `way` in `dir` under strace with the way's refusals and
# `fault` (a syscall:...:when=N injection, or ""); its trace in `dir.trace`.
# Prints the exit status, or "killed".
run_save() {
  local dir=$1 way=$2 fault=$3
  local -a options=(-f -qq -o "$dir.trace")
  local fault_call=${fault%%:*} refusal
  for refusal in $(way_refusals "$way"); do
    # strace keeps one injection for each call: the fault's, for its call.
    [ -n "$fault" ] && [ "${refusal%%:*}" = "$fault_call" ] && continue
    options+=(-e "inject=$refusal")
  done
  [ -n "$fault" ] && options+=(-e "inject=$fault")
  # shellcheck disable=SC2046
  (cd "$dir" && exec strace "${options[@]}" "$recolor" $(way_args "$way" "$dir") \
    255 0 0 0 0 255) > "$dir.out" 2> "$dir.err"
  local status=$?
  if [ $status -ge 128 ] || grep -q '+++ killed by SIGKILL' "$dir.trace"; then
    echo killed
  else
    echo $status
  fi
}

# The calls of the way's save, in order, as NAME N: the Nth call of NAME.
trace_calls() {
  local way=$1 dir="$work/trace-$1"
  set_up "$dir" "$way"
  local status
  status=$(run_save "$dir" "$way" "")
  [ "$status" = 0 ] || { echo "sweep: $way: the traced save failed" >&2; return 1; }
  # Calls that strace's refusals failed count as calls too; resumed and
  # signal lines do not.
  sed -n 's/^[0-9]* *\([a-z_0-9]*\)(.*/\1/p' "$dir.trace" |
    awk '{ count[$1]++; print $1, count[$1] }'
}

# Whether the refusal of `way` takes the Nth call of NAME, which is then
# not failed otherwise: the way would not be reached.
refused_call() {
  local way=$1 name=$2 n=$3 refusal
  for refusal in $(way_refusals "$way"); do
    local calls=${refusal%%:*}
    case ",$calls," in *",$name,"*) ;; *) continue ;; esac
    case $refusal in
      *when=1) [ "$n" = 1 ] && return 0 ;;
      *) return 0 ;;
    esac
  done
  return 1
}

# Checks the rule after a run; prints a violation, or nothing.
check_run() {
  local dir=$1 way=$2 status=$3 what=$4 name leftovers=() new_name=0
  case $way in new-name | link) new_name=1 ;; esac
  local out=$dir/image.bmp
  [ $new_name = 1 ] && out=$dir/out.bmp
  local old_meta widest=640 new_mode
  old_meta=$(cat "$work/old-meta")
  new_mode=$(printf '%o' $(( 8#666 & ~8#$(umask) )))
  [ $new_name = 1 ] && widest=$new_mode
  for name in "$dir"/.recolor-*; do
    [ -e "$name" ] || [ -L "$name" ] && leftovers+=("$name")
  done
  local err
  err=$(cat "$dir.err")
  is_old() {
    if [ $new_name = 1 ]; then [ ! -e "$out" ] && [ ! -L "$out" ]; return; fi
    cmp -s "$out" "$work/old.bmp" && [ "$(metadata "$out")" = "$old_meta" ]
  }
  is_new() {
    cmp -s "$out" "$work/new.bmp" || return 1
    if [ $new_name = 1 ]; then
      [ "$(stat -c '%a' "$out")" = "$new_mode" ]
      return
    fi
    [ "$(metadata "$out")" = "$old_meta" ]
  }
  case $status in
    0)
      is_new || { echo "$what: status 0 without the new file in place"; return; }
      [ ${#leftovers[@]} -eq 0 ] || echo "$what: status 0 and left ${leftovers[*]##*/}"
      ;;
    1)
      [ "$(printf '%s' "$err" | wc -l)" -le 1 ] ||
        { echo "$what: more than one line: $err"; return; }
      case $err in
        *"another program's file"*)
          # No other program acts beside the sweep's saves: a file of the
          # save's own taken for another's.
          echo "$what: says another program's file is left, and none acts: $err"
          ;;
        *"; "*" left as .recolor-"*)
          # What the message says is left is there.
          local left=${err##* left as }
          [ -e "$dir/$left" ] || echo "$what: says $left is left, which is not there: $err"
          case $err in
            *"the new file is in place"*) is_new || echo "$what: says the new file is in place: $err" ;;
          esac
          ;;
        *)
          is_old || { echo "$what: status 1 without the old file as it was: $err"; return; }
          [ ${#leftovers[@]} -eq 0 ] || echo "$what: status 1 and left ${leftovers[*]##*/}: $err"
          ;;
      esac
      ;;
    killed)
      if [ "$way" = move-aside ] && [ ! -e "$out" ]; then
        # Killed with the old file aside and the new one not yet in its
        # place: both are there under names of their own.
        local aside=0
        for name in "${leftovers[@]}"; do
          cmp -s "$name" "$work/old.bmp" &&
            [ "$(metadata "$name")" = "$old_meta" ] && aside=1
        done
        [ $aside = 1 ] || echo "$what: killed, and the old file is not aside"
      elif ! is_old && ! is_new; then
        echo "$what: killed, and neither file is at the name"
        return
      fi
      for name in "${leftovers[@]}"; do
        if cmp -s "$name" "$work/old.bmp"; then continue; fi
        # The temporary file, with some or all of the new bytes, never
        # more open than the old file (or than a new file).
        local mode size
        mode=$(stat -c '%a' "$name")
        size=$(stat -c '%s' "$name")
        if ! cmp -s -n "$size" "$name" "$work/new.bmp"; then
          echo "$what: killed, and left ${name##*/}, which is neither file"
        elif [ $(( 8#$mode & ~8#$widest )) -ne 0 ]; then
          echo "$what: killed, and left ${name##*/} of mode $mode"
        fi
      done
      ;;
    *)
      # Ended before the tool ran (the C library's start failed): nothing
      # may have changed.
      if ! is_old || [ ${#leftovers[@]} -ne 0 ]; then
        echo "$what: status $status, and the name changed: $err"
      fi
      ;;
  esac
}

# One run of the sweep: the way, the call (NAME N), the fault (an error
# number or KILL). Prints a line per violation.
one_run() {
  local way=$1 name=$2 n=$3 fault=$4
  local dir="$work/run-$way-$name-$n-$fault"
  set_up "$dir" "$way"
  local inject="$name:error=$fault:when=$n"
  [ "$fault" = KILL ] && inject="$name:signal=KILL:when=$n"
  local status
  status=$(run_save "$dir" "$way" "$inject")
  check_run "$dir" "$way" "$status" "$way, $name #$n $fault"
  [ -n "${SWEEP_KEEP:-}" ] && return
  rm -rf "$dir" "$dir.trace" "$dir.out" "$dir.err"
}

# Checks what the sweep needs, and makes the pictures: the old one and
# the painted one, which the tool itself makes once.
prepare() {
  local tool
  for tool in strace setfacl setfattr getfacl getfattr; do
    command -v "$tool" > /dev/null ||
      { echo "sweep: $tool is not installed"; exit 77; }
  done
  make_picture "$work/old.bmp"
  local probe="$work/probe"
  cp "$work/old.bmp" "$probe"
  if ! setfacl -m u:1234:r "$probe" 2> /dev/null ||
     ! setfattr -n user.origin -v scanner "$probe" 2> /dev/null; then
    echo "sweep: the temporary folder keeps no access lists or user attributes"
    exit 77
  fi
  rm -f "$probe"
  cp "$work/old.bmp" "$work/new.bmp"
  "$recolor" "$work/new.bmp" "$work/new.bmp" "$work/new.bmp" 255 0 0 0 0 255 ||
    { echo "sweep: the tool cannot paint"; exit 1; }
  if cmp -s "$work/old.bmp" "$work/new.bmp"; then
    echo "sweep: nothing painted"
    exit 1
  fi
  make_folders
  metadata "$work/in-place-folder/image.bmp" > "$work/old-meta"
}

# A run of the sweep, started by the sweep itself (below) in its folder.
if [ -n "${SWEEP_WORK:-}" ]; then
  work=$SWEEP_WORK
  shift 3
  one_run "$@"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/recolor-sweep.XXXXXX")
[ -n "${SWEEP_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
prepare

ways=(in-place new-name rename-over link move-aside)
runs="$work/runs"
: > "$runs"
for way in "${ways[@]}"; do
  calls=$(trace_calls "$way") || exit 1
  while read -r name n; do
    refused_call "$way" "$name" "$n" && continue
    # umask cannot fail; a failure made up for it is no fault of a disk.
    [ "$name" = umask ] && continue
    faults="KILL EIO ENOSPC EINTR EACCES"
    case $name in
      rename* | link*) faults+=" EEXIST EXDEV" ;;
    esac
    for fault in $faults; do echo "$way $name $n $fault" >> "$runs"; done
  done <<< "$calls"
done
# SWEEP_ONLY (a grep pattern) keeps the runs that it matches, to look at
# one; SWEEP_KEEP keeps the folder.
if [ -n "${SWEEP_ONLY:-}" ]; then
  grep -e "$SWEEP_ONLY" "$runs" > "$runs.only"
  mv "$runs.only" "$runs"
fi
echo "sweep: $(wc -l < "$runs") runs over ${#ways[@]} ways, $jobs at a time"

violations=$(xargs -P "$jobs" -L 1 env SWEEP_WORK="$work" \
  bash "$here/sweep.sh" "$recolor" "$jobs" "$kept" < "$runs")
if [ -n "$violations" ]; then
  echo "$violations"
  echo "sweep: $(echo "$violations" | wc -l) violations"
  exit 1
fi
echo "sweep: no violation"

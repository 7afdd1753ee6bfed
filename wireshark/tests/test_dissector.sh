#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Runs the Wireshark dissector under tshark over UDP captures written here
# (udp_pcap.py): command frames and network messages made by the library through
# the qel tool, and the unit's state, target and reply frames
# with good and broken checksums. Checks the fields, the expert entries, the
# display filters, the port preference, Decode As and the heuristic.
#
# Usage: test_dissector.sh TSHARK PYTHON QEL DISSECTOR WORK_DIR
set -euo pipefail

tshark=$1
python=$2
qel=$3
dissector=$4
work=$5
udp_pcap=$(dirname "$0")/udp_pcap.py

rm -rf "$work"
mkdir -p "$work/home"
# The user's own preferences and plugins stay out of every run.
export HOME=$work/home
export XDG_CONFIG_HOME=$work/home/.config

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

ws() { "$tshark" -X "lua_script:$dissector" "$@" 2>"$work/tshark.err"; }

# An installed copy would clash with the one under test.
if "$tshark" -G protocols 2>/dev/null | grep -q $'\tnorvak_qel$'; then
  echo "FAIL: tshark already loads a norvak_qel dissector from its plugin folders;" \
    "remove it to test $dissector" >&2
  exit 1
fi

# --- Bytes, as words of two hex digits -------------------------------------

enc() { "$qel" encode "$@"; }

sum8() {
  local sum=0 b
  for b in "$@"; do sum=$(((sum + 16#$b) & 255)); done
  printf '%02X' "$sum"
}

# A frame of the unit: the sync byte, KIND, the words of BYTES and their
# checksum.
unit_frame() {
  local bytes
  read -r -a bytes <<<"EE $1 $2"
  echo "${bytes[*]} $(sum8 "${bytes[@]}")"
}

# N data bytes counting up from FIRST.
counting() {
  local n=$1 first=$2 i out=()
  for ((i = 0; i < n; i++)); do out+=("$(printf '%02X' $(((first + i) & 255)))"); done
  echo "${out[*]}"
}

# The frame with its last byte, the checksum, one higher.
bad_sum() {
  local b
  read -r -a b <<<"$1"
  b[-1]=$(printf '%02X' $(((16#${b[-1]} + 1) & 255)))
  echo "${b[*]}"
}

# The frame with byte INDEX set to VALUE and its command checksum made good
# again, as a sender that builds its own frames would.
command_with_byte() {
  local b
  read -r -a b <<<"$1"
  b[$2]=$3
  b[15]=$(sum8 "${b[@]:0:15}")
  echo "${b[*]}"
}

first_bytes() {
  local b
  read -r -a b <<<"$2"
  echo "${b[*]:0:$1}"
}

from_byte() {
  local b
  read -r -a b <<<"$2"
  echo "${b[*]:$1}"
}

compact() { tr -d ' ' <<<"$1"; }

# --- Captures ----------------------------------------------------------------

# Writes a pcap of one UDP datagram per argument, each in a flow of its own
# from port 40000 and up to PORT, so that each starts the unit's stream
# afresh; after --one-flow, all from port 40000.
make_pcap() {
  local pcap=$1 port=$2 flow=() datagram
  shift 2
  if [[ ${1:-} == --one-flow ]]; then
    flow=(--one-flow)
    shift
  fi
  for datagram in "$@"; do echo "$datagram"; done >"$work/datagrams.txt"
  "$python" "$udp_pcap" "$pcap" "$port" "${flow[@]}" <"$work/datagrams.txt"
}

# --- Cases: one datagram each and the fields tshark must report --------------
#
# An expectation is FIELD=VALUE (all occurrences in the datagram, joined by ~;
# empty when the field must be absent) or FIELD~=TEXT (TEXT occurs in them),
# both regardless of case, as hex digits may come in either.

names=()
datagrams=()
expectations=()
add_case() {
  names+=("$1")
  datagrams+=("$2")
  shift 2
  local IFS=$'\n'
  expectations+=("$*")
}

set_angle=$(enc set-angle 9000 -18000)
state_data=$(counting 29 1)
state=$(unit_frame 16 "$state_data")
target=$(unit_frame 18 "$(counting 29 0x40)")
reply=$(unit_frame 19 "33 03 01 02 03")

good='norvak_qel.checksum.status=1'
no_bad='norvak_qel.checksum.bad='

add_case "set-angle" "$set_angle" norvak_qel.kind=command norvak_qel.command=set-angle \
  norvak_qel.code=0x26 norvak_qel.sync=0xeb90 norvak_qel.pitch=9000 norvak_qel.yaw=-18000 \
  "$good" "$no_bad" norvak_qel.length.bad= _ws.expert.message=
add_case "set-angle, other bounds" "$(enc set-angle -9000 18000)" norvak_qel.pitch=-9000 \
  norvak_qel.yaw=18000 "$good"
add_case "turn" "$(enc turn 100 -200)" norvak_qel.command=turn norvak_qel.code=0x24 \
  norvak_qel.pitch_rate=100 norvak_qel.yaw_rate=-200 "$good"
add_case "turn-stop" "$(enc turn-stop)" norvak_qel.command=turn-stop norvak_qel.code=0x24 \
  norvak_qel.pitch_rate=0 norvak_qel.yaw_rate=0 "$good"
add_case "track-point, upper bounds" "$(enc track-point 959 539)" norvak_qel.command=track-point \
  norvak_qel.code=0x0d norvak_qel.x=959 norvak_qel.y=539 "$good" _ws.expert.message=
add_case "track-point, lower bounds" "$(enc track-point -960 -540)" norvak_qel.x=-960 \
  norvak_qel.y=-540 "$good"
add_case "gyro-drift" "$(enc gyro-drift -2000)" norvak_qel.command=gyro-drift \
  norvak_qel.code=0x2c norvak_qel.drift=-2000 "$good"
add_case "zoom-up" "$(enc zoom-up 50)" norvak_qel.command=zoom-up norvak_qel.code=0x25 \
  norvak_qel.zoom_speed=50 "$good"
add_case "zoom-up above the cap" "$(enc zoom-up 150)" norvak_qel.command=zoom-up \
  norvak_qel.zoom_speed=100 "$good" _ws.expert.message=
add_case "zoom-down" "$(enc zoom-down 10)" norvak_qel.command=zoom-down norvak_qel.zoom_speed=-10 \
  "$good"
add_case "zoom-stop" "$(enc zoom-stop)" norvak_qel.command=zoom-stop norvak_qel.zoom_speed=0 \
  "$good"
add_case "switch-video: both readings" "$(enc switch-video 2 3)" norvak_qel.code=0x02 \
  "norvak_qel.command=const 2~switch-video" norvak_qel.video.primary=2 \
  norvak_qel.video.secondary=3 "$good"
add_case "switch-video: primary out of the table's channels" "$(enc switch-video 7 1)" \
  norvak_qel.video.primary=1 norvak_qel.video.secondary=0 "$good"
add_case "const by table index" "$(enc const 7)" norvak_qel.code=0x50 "norvak_qel.command=const 7" \
  norvak_qel.video.primary= "$good"
add_case "code the table holds" "$(enc cmd 0x33)" "norvak_qel.command=const 24" "$good"
add_case "code outside the table" "$(enc cmd 0x99)" "norvak_qel.command=cmd 0x99" "$good"

add_case "command, bad checksum" "$(bad_sum "$set_angle")" norvak_qel.command=set-angle \
  norvak_qel.checksum.status=0 norvak_qel.checksum.bad=1 norvak_qel.checksum.computed=0x55 \
  "_ws.expert.message~=Bad checksum 0x56, should be 0x55"
add_case "command, pitch out of range" "$(command_with_byte "$set_angle" 5 29)" \
  norvak_qel.pitch=9001 "$good" "_ws.expert.message~=pitch 9001 outside -9000..9000"
add_case "command, unused byte set" "$(command_with_byte "$(enc zoom-stop)" 12 01)" "$good" \
  "_ws.expert.message~=Byte 12 is 0x01"
add_case "command, truncated" "$(first_bytes 10 "$set_angle")" norvak_qel.kind=command \
  norvak_qel.code=0x26 norvak_qel.length.bad=1 norvak_qel.checksum.status=2 \
  "_ws.expert.message~=Command frame of 16 bytes; it has 10"

add_case "net" "$(enc net 010203)" norvak_qel.kind=net norvak_qel.sync=0xeb90 norvak_qel.length=3 \
  "norvak_qel.payload=01 02 03" norvak_qel.checksum=0x06 "$good" norvak_qel.length.bad=
add_case "net, empty" "$(enc net "")" norvak_qel.kind=net norvak_qel.length=0 \
  norvak_qel.payload= norvak_qel.checksum=0x00 "$good"
add_case "net carrying a command frame" "$(enc net "$(compact "$set_angle")")" \
  norvak_qel.kind=net~command norvak_qel.length=16 norvak_qel.command=set-angle \
  norvak_qel.pitch=9000 norvak_qel.yaw=-18000 norvak_qel.checksum.status=1~1
add_case "net carrying a damaged command frame" \
  "$(enc net "$(compact "$(bad_sum "$set_angle")")")" norvak_qel.kind=net~command \
  norvak_qel.checksum.status=0~1 norvak_qel.checksum.bad=1
add_case "net, bad checksum" "$(bad_sum "$(enc net 010203)")" norvak_qel.kind=net \
  norvak_qel.checksum.status=0 norvak_qel.checksum.bad=1 \
  "_ws.expert.message~=Bad checksum 0x07, should be 0x06"
add_case "net, longer than its length byte" "$(enc net 010203) 00 00" norvak_qel.kind=net \
  norvak_qel.length.bad=1 \
  "_ws.expert.message~=Length byte says 3 payload bytes and a checksum; 6 bytes follow it"
add_case "net, shorter than its length byte" "$(first_bytes 6 "$(enc net 010203)")" \
  norvak_qel.kind=net norvak_qel.length.bad=1 norvak_qel.checksum.status=2 \
  "_ws.expert.message~=Length byte says 3 payload bytes and a checksum; 3 bytes follow it"

add_case "state" "$state" norvak_qel.kind=state norvak_qel.sync=0xee16 \
  "norvak_qel.data=$state_data" "$good" norvak_qel.split= _ws.expert.message=
add_case "state whose data holds sync and kind bytes" "$(unit_frame 16 "EE 18 EE 16 $(counting 25 0)")" \
  norvak_qel.kind=state "$good"
add_case "state, target and reply in one datagram" "$state $target $reply" \
  norvak_qel.kind=state~target~reply norvak_qel.sync=0xee16~0xee18~0xee19 \
  norvak_qel.checksum.status=1~1~1 "$no_bad"
add_case "reply" "$reply" norvak_qel.kind=reply norvak_qel.reply=0x33 norvak_qel.length=3 \
  "norvak_qel.data=01 02 03" norvak_qel.checksum=0x43 "$good"
add_case "reply, shortest" "$(unit_frame 19 "44 00")" norvak_qel.kind=reply norvak_qel.length=0 \
  norvak_qel.data= norvak_qel.checksum=0x4b "$good"
add_case "reply, longest" "$(unit_frame 19 "01 7B $(counting 123 0)")" norvak_qel.length=123 \
  "$good" norvak_qel.length.bad=
add_case "reply announcing too many bytes" "$(unit_frame 19 "01 7C $(counting 124 0)")" \
  norvak_qel.length=124 norvak_qel.length.bad=1 "_ws.expert.message~=at most 123"
add_case "damaged state, then a good target" "$(bad_sum "$state") $target" \
  norvak_qel.kind=state~target norvak_qel.checksum.status=0~1 norvak_qel.checksum.bad=1
add_case "damaged reply" "$(bad_sum "$reply")" norvak_qel.checksum.status=0 \
  norvak_qel.checksum.bad=1 "_ws.expert.message~=Bad checksum 0x44, should be 0x43"
add_case "target split at the end of the datagram" "$state $(first_bytes 10 "$target")" \
  norvak_qel.kind=state~target norvak_qel.split=1 norvak_qel.checksum.status=1~2 "$no_bad" \
  "_ws.expert.message~=10 of the frame's 32 bytes"
add_case "the rest of the split target" "$(from_byte 10 "$target") $reply" norvak_qel.kind=reply \
  "norvak_qel.noise=$(from_byte 10 "$target")" "$good" \
  "_ws.expert.message~=22 bytes before the first frame"
add_case "reply split before its length byte" "$state EE 19 33" norvak_qel.kind=state~reply \
  norvak_qel.split=1 norvak_qel.checksum.status=1~2
add_case "sync byte alone at the end" "$reply EE" norvak_qel.kind=reply norvak_qel.split=1 \
  "_ws.expert.message~=The sync byte ends the datagram"
add_case "noise between frames" "$reply 01 EE 02 $reply" norvak_qel.kind=reply~reply \
  "norvak_qel.noise=01 EE 02" "_ws.expert.message~=3 bytes outside any frame"

# --- Checking the cases --------------------------------------------------------

make_pcap "$work/cases.pcap" 5000 "${datagrams[@]}"

declare -A field_column=()
fields=()
for ((c = 0; c < ${#names[@]}; c++)); do
  while IFS= read -r expectation; do
    field=${expectation%%=*}
    field=${field%\~}
    if [[ -z ${field_column[$field]+set} ]]; then
      field_column[$field]=$((${#fields[@]} + 1))
      fields+=("$field")
    fi
  done <<<"${expectations[c]}"
done

field_args=(-e frame.number)
for field in "${fields[@]}"; do field_args+=(-e "$field"); done
ws -r "$work/cases.pcap" -T fields -E separator='|' -E occurrence=a -E aggregator='~' \
  "${field_args[@]}" >"$work/cases.txt"
if grep -q . "$work/tshark.err" && grep -qv '^Running as user' "$work/tshark.err"; then
  fail "tshark reported: $(grep -v '^Running as user' "$work/tshark.err")"
fi

declare -A rows=()
while IFS= read -r line; do rows[${line%%|*}]=$line; done <"$work/cases.txt"

for ((c = 0; c < ${#names[@]}; c++)); do
  row=${rows[$((c + 1))]:-}
  if [[ -z $row ]]; then
    fail "${names[c]}: tshark gave no line for frame $((c + 1))"
    continue
  fi
  IFS='|' read -r -a values <<<"$row|"
  while IFS= read -r expectation; do
    field=${expectation%%=*}
    expected=${expectation#*=}
    if [[ $field == *'~' ]]; then
      field=${field%\~}
      actual=${values[${field_column[$field]}]}
      [[ ${actual,,} == *"${expected,,}"* ]] || fail "${names[c]}: $field is '$actual', should hold '$expected'"
    else
      actual=${values[${field_column[$field]}]}
      [[ ${actual,,} == "${expected,,}" ]] || fail "${names[c]}: $field is '$actual', should be '$expected'"
    fi
  done <<<"${expectations[c]}"
done

ws -r "$work/cases.pcap" -V >"$work/cases_tree.txt"
if grep -q 'Lua Error' "$work/cases_tree.txt"; then
  fail "the dissector raised a Lua error: $(grep -m1 'Lua Error' "$work/cases_tree.txt")"
fi

# --- Display filters pick the named cases --------------------------------------

frames_of() {
  local name c out=()
  for name in "$@"; do
    for ((c = 0; c < ${#names[@]}; c++)); do
      [[ ${names[c]} == "$name" ]] && out+=($((c + 1)))
    done
  done
  printf '%s\n' "${out[@]}" | sort -n | tr '\n' ' '
}

check_filter() {
  local filter=$1 actual expected
  shift
  actual=$(ws -r "$work/cases.pcap" -Y "$filter" -T fields -e frame.number | tr '\n' ' ')
  expected=$(frames_of "$@")
  [[ $actual == "$expected" ]] || fail "filter '$filter' matched frames '$actual', should be '$expected'"
}

check_filter 'norvak_qel.checksum.bad' "command, bad checksum" \
  "net carrying a damaged command frame" "net, bad checksum" "damaged state, then a good target" \
  "damaged reply"
check_filter 'norvak_qel.checksum.bad.expert && _ws.expert.severity == "Error"' \
  "command, bad checksum" "net carrying a damaged command frame" "net, bad checksum" \
  "damaged state, then a good target" "damaged reply"
check_filter 'norvak_qel.length.bad' "command, truncated" "net, longer than its length byte" \
  "net, shorter than its length byte" "reply announcing too many bytes"
check_filter 'norvak_qel.split' "target split at the end of the datagram" \
  "reply split before its length byte" "sync byte alone at the end"
check_filter 'norvak_qel.kind == "target"' "state, target and reply in one datagram" \
  "damaged state, then a good target" "target split at the end of the datagram"
check_filter 'norvak_qel.command == "switch-video"' "switch-video: both readings" \
  "switch-video: primary out of the table's channels"
check_filter 'norvak_qel.code == 0x26 && norvak_qel.pitch == 9000' "set-angle" \
  "net carrying a command frame" "net carrying a damaged command frame" "command, bad checksum"
check_filter 'norvak_qel.range.expert' "command, pitch out of range"
check_filter 'norvak_qel.code == "gyro-drift"' "gyro-drift"

# --- Any datagram dissects without a Lua error -----------------------------------
#
# Random lengths and bytes, rich in sync and kind bytes so that frames of every
# kind start, break off and overlap; the same seed gives the same datagrams.

RANDOM=16
random_datagrams=()
alphabet=(EB 90 EE 16 18 19 00 03 7B 7C FF)
for ((d = 0; d < 300; d++)); do
  bytes=()
  for ((i = 0; i < 1 + RANDOM % 90; i++)); do
    if ((RANDOM % 2)); then
      bytes+=("${alphabet[RANDOM % ${#alphabet[@]}]}")
    else
      bytes+=("$(printf '%02X' $((RANDOM % 256)))")
    fi
  done
  random_datagrams+=("${bytes[*]}")
done
make_pcap "$work/random.pcap" 5000 "${random_datagrams[@]}"
ws -r "$work/random.pcap" -V >"$work/random_tree.txt"
if grep -q -e 'Lua Error' -e 'Malformed Packet' "$work/random_tree.txt"; then
  fail "a random datagram broke the dissector: $(grep -m1 -e 'Lua Error' -e 'Malformed Packet' "$work/random_tree.txt")"
fi
dissected=$(ws -r "$work/random.pcap" -Y norvak_qel -T fields -e frame.number | wc -l)
((dissected == 300)) || fail "$dissected of the 300 random datagrams dissected"

# --- Every code's name builds that code ----------------------------------------
#
# For each of the 256 codes, re-encoding the command the dissector names gives
# the code back; a table index named is the first the library maps to it.

declare -A first_index=()
for ((i = 0; i < 57; i++)); do
  code=$(enc const "$i" | cut -d' ' -f3)
  [[ -n ${first_index[$code]+set} ]] || first_index[$code]=$i
done
all_codes=()
for ((c = 0; c < 256; c++)); do all_codes+=("$(enc cmd "$c")"); done
make_pcap "$work/codes.pcap" 5000 "${all_codes[@]}"
ws -r "$work/codes.pcap" -T fields -E separator='|' -E occurrence=f -e norvak_qel.code \
  -e norvak_qel.command >"$work/codes.txt"
named=0
while IFS='|' read -r code name; do
  code=$(printf '%02X' "$code")
  named=$((named + 1))
  case $name in
    "const "*)
      index=${name#const }
      [[ ${first_index[$code]:-} == "$index" ]] ||
        fail "code $code named '$name'; its first table index is '${first_index[$code]:-none}'"
      rebuild=(const "$index")
      ;;
    "cmd "*)
      [[ -z ${first_index[$code]+set} ]] ||
        fail "code $code named '$name'; the table holds it at index ${first_index[$code]}"
      rebuild=(cmd "${name#cmd }")
      ;;
    set-angle | track-point) rebuild=("$name" 0 0) ;;
    gyro-drift) rebuild=("$name" 0) ;;
    *) rebuild=("$name") ;;
  esac
  rebuilt=$(enc "${rebuild[@]}" 2>&1 | cut -d' ' -f3) || true
  [[ $rebuilt == "$code" ]] || fail "code $code named '$name', which builds code '$rebuilt'"
done <"$work/codes.txt"
((named == 256)) || fail "tshark named $named of the 256 codes"

# --- Ports: the preference, Decode As and the heuristic ------------------------

make_pcap "$work/other_port.pcap" 7777 "$set_angle" "$(bad_sum "$set_angle")" "$state" \
  "$(enc net 010203)" "01 02 03 04"
make_pcap "$work/default_port.pcap" 5000 "$set_angle"

# Prints the frames of PCAP that the dissector took, given tshark's options.
claimed() {
  local pcap=$1
  shift
  ws -r "$pcap" "$@" -Y norvak_qel -T fields -e frame.number | tr '\n' ' '
}

check_claimed() {
  local what=$1 expected=$2 actual
  shift 2
  actual=$(claimed "$@")
  [[ $actual == "$expected" ]] || fail "$what: frames '$actual' dissected, should be '$expected'"
}

check_claimed "other port, default preferences" "" "$work/other_port.pcap"
check_claimed "default port" "1 " "$work/default_port.pcap"
check_claimed "port preference" "1 2 3 4 5 " "$work/other_port.pcap" -o norvak_qel.udp_port:7777
check_claimed "default port after the preference moved" "" "$work/default_port.pcap" \
  -o norvak_qel.udp_port:7777
check_claimed "Decode As" "1 2 3 4 5 " "$work/other_port.pcap" -d udp.port==7777,norvak_qel
# The heuristic takes a datagram only when its first frame's checksum holds.
check_claimed "heuristic" "1 3 4 " "$work/other_port.pcap" -o norvak_qel.heuristic:TRUE

heuristic_kinds=$(ws -r "$work/other_port.pcap" -o norvak_qel.heuristic:TRUE -Y norvak_qel \
  -T fields -e norvak_qel.kind | tr '\n' ' ')
[[ $heuristic_kinds == "command state net " ]] ||
  fail "heuristic dissected kinds '$heuristic_kinds', should be 'command state net '"

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed: ${#names[@]} datagrams"

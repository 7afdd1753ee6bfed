#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Installs the build's tools under the prefix /usr into a staging folder, as
# the .deb does, and checks that the dissector lands in the folder from which
# this tshark loads global Lua plugins; then that Wireshark, finding the
# installed files among its plugins, dissects a frame the library made.
#
# Usage: test_install.sh CMAKE BUILD_DIR TSHARK TEXT2PCAP QEL WORK_DIR
set -euo pipefail

cmake=$1
build=$2
tshark=$3
text2pcap=$4
qel=$5
work=$6

rm -rf "$work"
mkdir -p "$work/home"
export HOME=$work/home
export XDG_CONFIG_HOME=$work/home/.config

folder() {
  "$tshark" -G folders 2>/dev/null | sed -n "s/^$1:[[:space:]]*//p"
}

global=$(folder "Global Lua Plugins")
if [[ $global != /usr/* ]]; then
  echo "skipped: this tshark reads global Lua plugins from '$global', not from under /usr"
  exit 77
fi

if "$tshark" -G protocols 2>/dev/null | grep -q $'\tnorvak_qel$'; then
  echo "FAIL: tshark already loads a norvak_qel dissector from its plugin folders" >&2
  exit 1
fi

DESTDIR=$work/stage "$cmake" --install "$build" --prefix /usr --component wireshark >"$work/install.log"
# The dissector and the protocol's facts it reads from beside itself.
installed=("$work/stage$global/norvak_qel.lua" "$work/stage$global/norvak_qel_facts.lua")
for file in "${installed[@]}"; do
  if [[ ! -f $file ]]; then
    echo "FAIL: no $file; the install wrote:" >&2
    (cd "$work/stage" && find . -name '*.lua') >&2
    exit 1
  fi
done

# Wireshark loads the personal Lua plugin folder the same way as the global
# one, and a test may write to it.
personal=$(folder "Personal Lua Plugins")
mkdir -p "$personal"
cp "${installed[@]}" "$personal/"

printf '000000 %s\n' "$("$qel" encode track-point -960 539)" >"$work/dump.txt"
"$text2pcap" -q -u 40000,5000 "$work/dump.txt" "$work/frame.pcap" >"$work/text2pcap.log" 2>&1
fields=$("$tshark" -r "$work/frame.pcap" -T fields -e norvak_qel.command -e norvak_qel.x \
  -e norvak_qel.y 2>/dev/null)
if [[ $fields != $'track-point\t-960\t539' ]]; then
  echo "FAIL: the installed dissector gave '$fields', should be 'track-point -960 539'" >&2
  exit 1
fi
echo "installed in $global and loaded as a plugin"

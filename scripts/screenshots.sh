#!/usr/bin/env bash
# Makes the README's screens again from the headless demo: docs/screens/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
DEMO_HEADLESS=1 "$root/scripts/demo.sh" >/dev/null
# The demo's screens in the order it waits at them.
names=(intro squadrons menu disk2 finished)
shots=("$root"/demo-out/screens/*.png)
if [ ${#shots[@]} -ne ${#names[@]} ]; then
  echo "screenshots: the demo showed ${#shots[@]} screens, not ${#names[@]}" >&2
  exit 1
fi
mkdir -p "$root/docs/screens"
for i in "${!names[@]}"; do cp "${shots[$i]}" "$root/docs/screens/${names[$i]}.png"; done
echo "screenshots: docs/screens/{$(IFS=,; echo "${names[*]}")}.png"

#!/usr/bin/env bash
# Runs the demo: builds the installer and the demo product, starts the local services (nginx on
# loopback over HTTPS with a certificate authority made for this run: the handshake reply, the
# demo package with byte ranges, the analytics pings), makes the demo package with tzpack and runs
# the installer against them.
#
# With a display (DISPLAY set) the installer's window appears there and you drive it. Without
# one, the script starts Xvfb and the jwm window manager, presses Install itself, brings the window
# back from the notification-area stand-in (a click on its icon) so that the download and
# extraction screens are seen, saves a screenshot of every stage once it is on screen and prints
# one line per stage with its time. The package is served at a limited rate and carries a payload
# of many small files, so that the download and the extraction each last about two seconds.
#
# As an ordinary user the product is installed into the demo's own folder (with its registry
# root); as root it goes to /opt/tarsel/morlix and the system registry root, and the product is
# started as the desktop's user (without a display: the user "nobody", who runs the window
# manager). Every service the script started is stopped however it ends.
#
# Options: --keep   keep the demo folder (logs, package) after the run
# Environment: TZ_BUILD_ROOT (build folder root, default <repo>/build), TZ_DEMO_SECONDS (how long
# the product window stays without a click; default 5 without a display, 60 with one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
keep=0
for argument in "$@"; do
  case "$argument" in
    --keep) keep=1 ;;
    *) echo "usage: $0 [--keep]" >&2; exit 2 ;;
  esac
done

build="${TZ_BUILD_ROOT:-$root/build}/run"
mkdir -p "$(dirname "$build")"
# The package manager's output goes to a log file; only its outcome is printed.
bash "$root/scripts/install-deps.sh" >"$build.deps.log" 2>&1 ||
  { tail -n 40 "$build.deps.log" >&2; echo "installing the dependencies failed (log: $build.deps.log)" >&2; exit 1; }
echo "Dependencies: present (log: $build.deps.log)"
echo "Building into $build ..."
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTZ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target morlix-installer tzpack demo_package_files >"$build.log" 2>&1 ||
  { tail -n 40 "$build.log"; exit 1; }

demo=$(mktemp -d "${TMPDIR:-/tmp}/morlix-demo.XXXXXX")
chmod 755 "$demo"
shots="$root/build/screenshots-$(date +%Y%m%d-%H%M%S)"
pids=()
servers_pid=""
cleanup() {
  local status=$?
  set +e
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
  done
  if [[ -n "$servers_pid" ]]; then
    exec {servers_in}>&- 2>/dev/null
    kill "$servers_pid" 2>/dev/null
    wait "$servers_pid" 2>/dev/null
  fi
  if [[ -n "${product_pids:-}" ]]; then kill $product_pids 2>/dev/null; fi
  if ((keep)); then echo "Demo folder kept: $demo"; else rm -rf "$demo"; fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- services ----
mkfifo "$demo/servers.in"
python3 "$root/scripts/testservers/testservers.py" --dir "$demo/servers" <"$demo/servers.in" >"$demo/servers.json" \
  2>"$demo/servers.err" &
servers_pid=$!
exec {servers_in}>"$demo/servers.in"
for _ in $(seq 1 300); do
  [[ -s "$demo/servers.json" ]] && break
  kill -0 "$servers_pid" 2>/dev/null || { cat "$demo/servers.err" >&2; exit 1; }
  sleep 0.1
done
[[ -s "$demo/servers.json" ]] || { echo "the local services did not start" >&2; exit 1; }
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$demo/servers.json" "$1"; }
https_port=$(field https_port)
http_port=$(field http_port)
docroot=$(field docroot)
ca_file=$(field ca_file)
telvo_log=$(field telvo_log)

# ---- where the product goes ----
if [[ $(id -u) -eq 0 ]]; then
  install_path=/opt/tarsel/morlix/morlix
  registry_root=${TZ_REGISTRY_ROOT:-/var/lib/tarsel/registry}
else
  install_path="$demo/installed/morlix"
  registry_root="$demo/registry"
fi
if [[ -n "${DISPLAY:-}" ]]; then seconds=${TZ_DEMO_SECONDS:-60}; else seconds=${TZ_DEMO_SECONDS:-5}; fi

# ---- the demo package ----
stage="$demo/package"
cp -R "$build/demo/package-files" "$stage"
# A payload the setup program leaves alone: many small files of varied bytes, so that the
# extraction takes a while (about two seconds) and compresses like real data. The same every run.
python3 - "$stage/payload" <<'PY'
import os, random, sys
folder = sys.argv[1]
generator = random.Random(1)
words = [bytes(generator.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(generator.randint(2, 9)))
         for _ in range(4000)]
for group in range(64):
    os.makedirs(os.path.join(folder, "%02d" % group))
    for index in range(200):
        size = generator.randint(1000, 5000)
        text = b" ".join(generator.choice(words) for _ in range(size // 5))
        noise = generator.randbytes(size // 4)
        with open(os.path.join(folder, "%02d" % group, "%03d.dat" % index), "wb") as out:
            out.write(text + noise)
PY
cat >"$stage/deploy/en_US_deployment.xml" <<XML
<deployment>
  <installPath>$install_path</installPath>
  <program>morlix-demo</program>
  <programArguments>--close-after $seconds</programArguments>
</deployment>
XML
"$build/tools/tzpack" "$stage" "$docroot/morlix-package.zip"
cat >"$docroot/handshake.json" <<JSON
{"result": "success",
 "morlixdownloadUrl": "https://127.0.0.1:$https_port/slow/morlix-package.zip",
 "morlixinstallPath": "$install_path",
 "morlixbuildNumber": "1"}
JSON
echo "Package: $(stat -c %s "$docroot/morlix-package.zip") bytes; product goes to $install_path"

export TZ_HANDSHAKE_HOST=127.0.0.1 TZ_HANDSHAKE_PORT=$https_port TZ_EXTRA_CA_BUNDLE=$ca_file
export TZ_TELVO_HOST=127.0.0.1 TZ_TELVO_PORT=$http_port TZ_REGISTRY_ROOT=$registry_root
# The services are on loopback: the machine needs no outside connection for the demo.
export TZ_FORCE_CONNECTED=1
export TMPDIR="$demo/tmp"
mkdir -p "$TMPDIR"
installer="$build/installer/morlix-installer"

if [[ -n "${DISPLAY:-}" ]]; then
  echo "The installer opens on $DISPLAY: press Install."
  status=0
  "$installer" || status=$?
  echo "Installer exit status: $status; analytics pings received: $(wc -l <"$telvo_log" 2>/dev/null || echo 0)"
  if [[ $status -eq 0 && -x "$install_path" ]]; then
    echo "installed"
    exit 0
  fi
  echo "not installed (cancelled or failed; with --keep the installer's log stays in the demo folder)" >&2
  exit 1
fi

# ---- no display: Xvfb, jwm, and the script presses Install ----
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset -ac >"$demo/display" 2>"$demo/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do [[ -s "$demo/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$demo/display")"
unset XAUTHORITY
if [[ $(id -u) -eq 0 ]]; then
  setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups env HOME=/ jwm >"$demo/jwm.log" 2>&1 &
else
  jwm >"$demo/jwm.log" 2>&1 &
fi
pids+=($!)
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

mkdir -p "$shots"
start=$(date +%s.%N)
step=0
shot() {
  step=$((step + 1))
  local name
  name=$(printf '%02d-%s.png' "$step" "$1")
  import -window root "$shots/$name" 2>/dev/null || true
  printf '%s s  %-16s %s\n' "$(awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { printf "%6.2f", n - s }')" "$1" \
    "$shots/$name"
}

"$installer" >"$demo/installer.out" 2>&1 &
installer_pid=$!
pids+=($installer_pid)
window=""
for _ in $(seq 1 200); do
  window=$(xdotool search --name '^Tarsel Morlix$' 2>/dev/null | head -n 1) && [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || { echo "the installer window did not appear" >&2; tail -n 20 "$demo/installer.out" >&2; exit 1; }
sleep 1
shot welcome
# The Install button lies at 365..503 x 393..428 in the window. A click that comes before the
# window takes input is lost, so it is repeated until the installer says the install began.
for _ in 1 2 3 4 5; do
  xdotool mousemove --window "$window" 434 410 click 1
  for _ in $(seq 1 50); do
    grep -qF "Morlix installer version" "$demo/installer.out" && break 2
    sleep 0.1
  done
done
# True once the installer's output holds inText (false when the installer ended first, or after 30 s).
wait_for_line() {
  for _ in $(seq 1 600); do
    grep -qF "$1" "$demo/installer.out" && return 0
    kill -0 "$installer_pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -qF "$1" "$demo/installer.out"
}
viewable() { xwininfo -id "$window" 2>/dev/null | grep -q IsViewable; }
# While it works the window hides in the notification area: a small icon window docked in jwm's
# tray, or the 32 x 32 stand-in (the balloon beside it has the same name). A click on the icon
# brings the window back.
restore_window() {
  local icon="" candidate
  for _ in $(seq 1 100); do
    for candidate in $(xdotool search --name '^Tarsel Morlix Installer$' 2>/dev/null); do
      xwininfo -id "$candidate" 2>/dev/null | grep -qE 'Width: ([1-9]|[1-5][0-9]|6[0-4])$' && icon=$candidate
    done
    [[ -n "$icon" ]] && break
    sleep 0.05
  done
  [[ -n "$icon" ]] || return 0
  for _ in 1 2 3 4 5; do
    xdotool mousemove --window "$icon" 8 8 click 1 2>/dev/null || true
    for _ in $(seq 1 20); do
      viewable && return 0
      sleep 0.05
    done
  done
}
# The last download percentage the installer logged.
download_percent() {
  grep -o 'Download progress: [0-9]*' "$demo/installer.out" | tail -n 1 | grep -o '[0-9]*$' || echo 0
}
stages=("Handshaking ... :handshake" "Downloading ... :download" "Extracting ... :extract" "Installing ... :setup"
  "Launching Morlix ...:launch" "Launching Morlix complete.:launched")
for entry in "${stages[@]}"; do
  text=${entry%%:*}
  label=${entry##*:}
  wait_for_line "$text" || break
  case "$label" in
    download)
      # The window back on screen, and the bar a good way along.
      restore_window
      for _ in $(seq 1 200); do
        (($(download_percent) >= 30)) && viewable && break
        grep -qF "Download complete." "$demo/installer.out" && break
        sleep 0.02
      done
      ;;
    extract)
      # The window paints 15 frames a second: the next frame shows the stage.
      sleep 0.15
      ;;
  esac
  shot "$label"
done
for _ in $(seq 1 100); do
  product_pids=$(pgrep -f "$install_path" | tr '\n' ' ' || true)
  xdotool search --name 'Tarsel Morlix \(demo\)' >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 0.5
shot product
for pid in $product_pids; do
  printf '         product pid %s runs as %s\n' "$pid" "$(ps -o user= -p "$pid" 2>/dev/null || echo '?')"
done
status=0
wait "$installer_pid" || status=$?
unset 'pids[-1]'
shot installer-closed
echo "Installer exit status: $status; analytics pings: $(wc -l <"$telvo_log" 2>/dev/null || echo 0)"
echo "Screenshots: $shots"
if [[ $status -eq 0 && -x "$install_path" ]] && grep -qF "Launching Morlix complete." "$demo/installer.out"; then
  echo "installed"
else
  tail -n 30 "$demo/installer.out" >&2
  exit 1
fi

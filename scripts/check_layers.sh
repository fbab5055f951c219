#!/usr/bin/env bash
# Checks the include lines of the program against the table of its layers: what each layer may
# use (USES below, the same edges as the libraries' links in CMakeLists.txt):
#
#     platform/pc       -                          edit    buffer ui platform
#     platform/process  pc                         app     edit device card buffer ui platform
#     platform/console  pc process                 cli     device card buffer platform
#     platform/dos      pc process console         config  cli card platform
#     ui                platform                   sim     platform/pc: ports.h, clock.h, safe_path.h
#     card              ui platform                main.cpp everything
#     buffer            ui platform
#     device            card buffer ui platform
#
# - a folder of src/ includes only itself and the layers of its row; within platform/, a room
#   includes only itself and the rooms of its row, and every file of platform/ is in a room;
# - sim/ stands beside platform/: it includes only sim/, platform/pc/ports.h,
#   platform/pc/clock.h and platform/pc/safe_path.h, and nothing in src/ but main.cpp includes
#   sim/;
# - cli/ is the command line around the run engine: it uses no screen layer (ui, edit, app),
#   and app/ never uses cli/;
# - config/, the configuration reader, knows every subsystem's variables: only main.cpp uses it;
# - outside platform/ and sim/, no file includes a system header beyond the C++ standard
#   library (ncurses, POSIX, <filesystem>);
# - tests and benchmarks may include anything, except that tests/support/, which every test
#   binary links, uses only src/ and itself, never a header of one test folder.
#
# The build holds the same table: each layer and room is a library that links the libraries of
# its row.
#
# Usage: scripts/check_layers.sh [ROOT]   (ROOT: the source tree, by default this one)
#        scripts/check_layers.sh --self-test
# Prints one line per include that runs against the order and exits 1 if there is any.
set -euo pipefail

check() {
    local root=$1
    local headers files
    headers=$(cd "$root" && find src tests -type f -name '*.h' 2>/dev/null | sort)
    files=$(cd "$root" && find src tests/support -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort)
    [ -n "$files" ] || { echo "check_layers: no sources below $root/src" >&2; return 2; }
    # The first input is the list of headers that exist (after a line of its own, so that it
    # is never empty); then every file to check.
    (cd "$root" && awk '
        BEGIN {
            platform = "platform/pc platform/process platform/console platform/dos"
            uses("platform/pc", "")
            uses("platform/process", "platform/pc")
            uses("platform/console", "platform/pc platform/process")
            uses("platform/dos", "platform/pc platform/process platform/console")
            uses("ui", platform)
            uses("card", "ui " platform)
            uses("buffer", "ui " platform)
            uses("device", "card buffer ui " platform)
            uses("edit", "buffer ui " platform)
            uses("app", "edit device card buffer ui " platform)
            uses("cli", "device card buffer " platform)
            uses("config", "cli card " platform)
            uses("sim", "platform/pc")
            known["main"] = 1
            bad = 0
        }
        NR == FNR { exists[$0] = 1; next }
        FNR == 1 {
            file = FILENAME
            dir = file; sub("/[^/]*$", "", dir)
            if (file ~ /^tests\//) layer = "tests"
            else if (file == "src/main.cpp") layer = "main"
            else layer = layer_of(file)
            if (layer != "tests" && !(layer in known)) {
                report(file ": " where(layer))
                layer = "none"
            }
        }
        layer == "none" { next }
        /^[ \t]*#[ \t]*include[ \t]*"/ {
            path = $0; sub(/^[^"]*"/, "", path); sub(/".*$/, "", path)
            if (layer == "tests") support_include(path)
            else quoted_include(path)
            next
        }
        /^[ \t]*#[ \t]*include[ \t]*</ {
            if (layer == "tests" || layer ~ /^platform\// || layer == "sim") next
            name = $0; sub(/^[^<]*</, "", name); sub(/>.*$/, "", name)
            if (name ~ /[.\/]/ || name == "filesystem")
                report(file " includes <" name ">: only platform may use system headers")
        }
        function report(line) { print line; bad = 1 }
        # The row of the table: layer may use each of the layers in list.
        function uses(layer, list,    n, parts, i) {
            known[layer] = 1
            n = split(list, parts, " ")
            for (i = 1; i <= n; ++i) may[layer, parts[i]] = 1
        }
        # The layer of a path below src/: its folder, or platform/ROOM in the platform ("platform/"
        # for a file of the platform in no room); "" for a file right in src/.
        function layer_of(path,    rest, parts, n) {
            rest = path; sub("^src/", "", rest)
            n = split(rest, parts, "/")
            if (n < 2) return ""
            if (parts[1] != "platform") return parts[1]
            return n < 3 ? "platform/" : "platform/" parts[2]
        }
        # Why a folder is none of the house.
        function where(layer) {
            if (layer == "") return "a file of src/ other than main.cpp is no layer of the house"
            if (layer == "platform/") return "a file of platform/ in no room"
            if (layer ~ /^platform\//) return layer "/ is no room of the platform"
            return layer "/ is no layer of the house"
        }
        function quoted_include(path,    target) {
            if (path ~ /(^|\/)\.\.?\//) { report(file " includes " path ": an include names its folder from src/"); return }
            if (path !~ /\//) return   # beside the file itself
            target = layer_of("src/" path)
            if (!(target in known) || target == "main") { report(file " includes " path ": " where(target)); return }
            if (layer == "main") return
            if (target == "sim" && layer != "sim") { report(file " includes " path ": only main.cpp chooses the simulation"); return }
            if (layer == "sim") {
                if (target != "sim" && path != "platform/pc/ports.h" && path != "platform/pc/clock.h" &&
                    path != "platform/pc/safe_path.h")
                    report(file " includes " path ": sim may use only platform/pc/ports.h, platform/pc/clock.h and platform/pc/safe_path.h")
                return
            }
            if (target == "config" && layer != "config") { report(file " includes " path ": only main.cpp reads the configuration"); return }
            if (layer == "app" && target == "cli") { report(file " includes " path ": app may not use cli"); return }
            if (layer == "cli" && target == "app") { report(file " includes " path ": cli may not use app"); return }
            if (target != layer && !((layer, target) in may)) report(file " includes " path ": " layer " may not use " target)
        }
        function support_include(path) {
            if (file !~ /^tests\/support\//) return
            if ((dir "/" path) in exists || ("src/" path) in exists) return
            if (path ~ /^support\// && ("tests/" path) in exists) return
            if (("tests/" path) in exists) report(file " includes " path ": support may not use a test folder")
            else report(file " includes " path ": no such header in src/ or tests/support/")
        }
        END { exit bad }
    ' <(printf 'headers\n%s\n' "$headers") $files)
}

# A tree with every kind of right and wrong include; the check must report exactly the wrong ones.
self_test() {
    local t rc=0
    t=$(mktemp -d)
    mkdir -p "$t"/src/{ui,card,buffer,device,edit,app,cli,config,sim,foo} \
             "$t"/src/platform/{pc,process,console,dos,misc} "$t"/tests/{support,buffer}
    touch "$t"/tests/buffer/buffer_fixture.h "$t"/src/platform/pc/ports.h "$t"/src/buffer/data_buffer.h
    put() { local f=$1; shift; printf '%s\n' "$@" >"$t/$f"; }
    put src/main.cpp '#include "platform/console/console.h"' '#include "sim/sim_pc.h"' '#include "cli/cli.h"' \
        '#include "app/x.h"' '#include "config/config.h"'
    put src/sim/ok.cpp '#include "platform/pc/ports.h"' '#include "platform/pc/clock.h"' '#include "sim/chip_file.h"' \
        '#include "platform/pc/safe_path.h"' \
        '#include <unistd.h>'
    put src/card/ok.cpp '#include "ui/panels.h"' '#include "platform/console/keys.h"' '#include "card/pins.h"' \
        '#include <cstdint>'
    put src/cli/ok.cpp '#include "device/run_engine.h"' '#include "card/pins.h"' '#include "buffer/data_buffer.h"' \
        '#include "platform/dos/dos.h"'
    put src/config/ok.cpp '#include "cli/cli.h"' '#include "card/card_lock.h"' '#include "platform/process/user.h"'
    put src/device/ok.cpp '#include "card/pins.h"' '#include "buffer/data_buffer.h"' '#include "ui/frames.h"'
    put src/edit/ok.cpp '#include "buffer/data_buffer.h"' '#include "ui/field_input.h"'
    put src/app/ok.cpp '#include "edit/monitor.h"' '#include "device/socket.h"' '#include "card/card_detect.h"'
    put src/cli/screen_user.cpp '#include "ui/panels.h"' '#include "edit/monitor.h"'
    put src/edit/device_user.cpp '#include "device/socket.h"' '#include "card/pins.h"'
    put src/buffer/card_user.cpp '#include "card/card_registers.h"'
    put src/config/app_user.cpp '#include "app/main_program.h"' '#include "device/device_library.h"'
    put src/card/buffer_user.cpp '#include "buffer/data_buffer.h"'
    put src/platform/dos/ok.cpp '#include <unistd.h>' '#include "platform/dos/dos_internal.h"' '#include "dos.h"' \
        '#include "platform/console/console.h"' '#include "platform/pc/ports_real.h"'
    put src/platform/process/ok.cpp '#include <csignal>' '#include "platform/pc/clock.h"'
    put src/platform/console/ok.cpp '#include <ncurses.h>' '#include "platform/process/signals.h"'
    put tests/support/ok.cpp '#include "platform/pc/ports.h"' '#include "buffer/data_buffer.h"'
    put src/buffer/up.cpp '#include "app/panels.h"'
    put src/buffer/data_buffer.cpp '#include "device/device_library.h"'
    put src/app/cli_user.cpp '#include "cli/cli.h"'
    put src/app/config_user.cpp '#include "config/config.h"'
    put src/cli/app_user.cpp '#include "app/main_program.h"' '#include "config/config.h"'
    put src/device/sim_user.cpp '#include "sim/sim_pc.h"'
    put src/sim/console_user.cpp '#include "platform/console/console.h"'
    put src/platform/dos/ui_user.cpp '#include "ui/panels.h"'
    put src/platform/pc/process_user.cpp '#include "platform/process/signals.h"'
    put src/platform/console/dos_user.cpp '#include "platform/dos/dos.h"'
    put src/platform/roomless.cpp '#include "platform/pc/clock.h"'
    put src/platform/misc/stray.cpp '#include "platform/pc/clock.h"'
    put src/edit/system_user.cpp '#include <filesystem>' '#include <sys/stat.h>'
    put src/ui/odd.cpp '#include "../app/x.h"' '#include "misc/x.h"' '#include "platform/keys.h"' \
        '#include "platform/nowhere/x.h"'
    put src/foo/stray.cpp '#include "edit/monitor.h"'
    put tests/support/bad.cpp '#include "buffer/buffer_fixture.h"' '#include "nothing/here.h"'
    local want got=""
    want=$(cat <<'EOF'
src/app/cli_user.cpp includes cli/cli.h: app may not use cli
src/app/config_user.cpp includes config/config.h: only main.cpp reads the configuration
src/buffer/card_user.cpp includes card/card_registers.h: buffer may not use card
src/buffer/data_buffer.cpp includes device/device_library.h: buffer may not use device
src/buffer/up.cpp includes app/panels.h: buffer may not use app
src/card/buffer_user.cpp includes buffer/data_buffer.h: card may not use buffer
src/cli/app_user.cpp includes app/main_program.h: cli may not use app
src/cli/app_user.cpp includes config/config.h: only main.cpp reads the configuration
src/cli/screen_user.cpp includes ui/panels.h: cli may not use ui
src/cli/screen_user.cpp includes edit/monitor.h: cli may not use edit
src/config/app_user.cpp includes app/main_program.h: config may not use app
src/config/app_user.cpp includes device/device_library.h: config may not use device
src/device/sim_user.cpp includes sim/sim_pc.h: only main.cpp chooses the simulation
src/edit/device_user.cpp includes device/socket.h: edit may not use device
src/edit/device_user.cpp includes card/pins.h: edit may not use card
src/edit/system_user.cpp includes <filesystem>: only platform may use system headers
src/edit/system_user.cpp includes <sys/stat.h>: only platform may use system headers
src/foo/stray.cpp: foo/ is no layer of the house
src/platform/console/dos_user.cpp includes platform/dos/dos.h: platform/console may not use platform/dos
src/platform/dos/ui_user.cpp includes ui/panels.h: platform/dos may not use ui
src/platform/misc/stray.cpp: platform/misc/ is no room of the platform
src/platform/pc/process_user.cpp includes platform/process/signals.h: platform/pc may not use platform/process
src/platform/roomless.cpp: a file of platform/ in no room
src/sim/console_user.cpp includes platform/console/console.h: sim may use only platform/pc/ports.h, platform/pc/clock.h and platform/pc/safe_path.h
src/ui/odd.cpp includes ../app/x.h: an include names its folder from src/
src/ui/odd.cpp includes misc/x.h: misc/ is no layer of the house
src/ui/odd.cpp includes platform/keys.h: a file of platform/ in no room
src/ui/odd.cpp includes platform/nowhere/x.h: platform/nowhere/ is no room of the platform
tests/support/bad.cpp includes buffer/buffer_fixture.h: support may not use a test folder
tests/support/bad.cpp includes nothing/here.h: no such header in src/ or tests/support/
EOF
)
    if got=$(check "$t"); then
        echo "check_layers self-test: a tree with wrong includes passed" >&2
        rc=1
    elif [ "$got" != "$want" ]; then
        echo "check_layers self-test: the report differs from what the tree holds" >&2
        diff <(echo "$want") <(echo "$got") >&2 || true
        rc=1
    else
        echo "check_layers self-test: every wrong include reported, no right one"
    fi
    rm -rf "$t"
    return "$rc"
}

if [ "${1:-}" = "--self-test" ]; then
    self_test
    exit
fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
if check "$root"; then
    echo "check_layers: every include of src/ follows the layer order"
else
    rc=$?
    [ "$rc" -eq 1 ] && echo "check_layers: the includes above run against the layer order (see README, For contributors)" >&2
    exit "$rc"
fi

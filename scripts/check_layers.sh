#!/usr/bin/env bash
# Checks the include lines of the program against the order of its layers:
#
#     platform -> ui -> card -> buffer -> device -> edit -> app -> main.cpp
#
# - a folder of src/ includes only itself and the folders to its left;
# - sim/ stands beside platform/: it includes only sim/, platform/ports.h and platform/clock.h,
#   and nothing in src/ but main.cpp includes sim/;
# - cli/ stands on the level of app/: it uses everything below app/, app/ never uses cli/ and
#   cli/ never uses app/;
# - outside platform/ and sim/, no file includes a system header beyond the C++ standard
#   library (ncurses, POSIX, <filesystem>);
# - tests and benchmarks may include anything, except that tests/support/, which every test
#   binary links, uses only src/ and itself, never a header of one test folder.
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
            n = split("platform ui card buffer device edit app", order, " ")
            for (i = 1; i <= n; ++i) rank[order[i]] = i
            rank["sim"] = rank["platform"]
            rank["cli"] = rank["app"]
            rank["main"] = n + 1
            bad = 0
        }
        NR == FNR { exists[$0] = 1; next }
        FNR == 1 {
            file = FILENAME
            dir = file; sub("/[^/]*$", "", dir)
            if (file ~ /^tests\//) layer = "tests"
            else if (file == "src/main.cpp") layer = "main"
            else if (file ~ /^src\/[^/]+\//) { layer = file; sub("^src/", "", layer); sub("/.*$", "", layer) }
            else layer = ""
            if (layer != "tests" && !(layer in rank)) {
                report(file ": " (layer == "" ? "a file of src/ other than main.cpp" : layer "/") \
                       " is no layer of the house")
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
            if (layer == "tests" || layer == "platform" || layer == "sim") next
            name = $0; sub(/^[^<]*</, "", name); sub(/>.*$/, "", name)
            if (name ~ /[.\/]/ || name == "filesystem")
                report(file " includes <" name ">: only platform may use system headers")
        }
        function report(line) { print line; bad = 1 }
        function quoted_include(path,    target) {
            if (path ~ /(^|\/)\.\.?\//) { report(file " includes " path ": an include names its folder from src/"); return }
            if (path !~ /\//) return   # beside the file itself
            target = path; sub("/.*$", "", target)
            if (!(target in rank) || target == "main") { report(file " includes " path ": " target "/ is no layer of the house"); return }
            if (layer == "main") return
            if (target == "sim" && layer != "sim") { report(file " includes " path ": only main.cpp chooses the simulation"); return }
            if (layer == "sim") {
                if (target != "sim" && path != "platform/ports.h" && path != "platform/clock.h")
                    report(file " includes " path ": sim may use only platform/ports.h and platform/clock.h")
                return
            }
            if (layer == "app" && target == "cli") { report(file " includes " path ": app may not use cli"); return }
            if (layer == "cli" && target == "app") { report(file " includes " path ": cli may not use app"); return }
            if (rank[target] > rank[layer]) report(file " includes " path ": " layer " may not use " target)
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

self_test() {
    local t rc=0
    t=$(mktemp -d)
    mkdir -p "$t"/src/{platform,ui,card,buffer,device,edit,app,cli,sim,foo} "$t"/tests/{support,buffer}
    touch "$t"/tests/buffer/buffer_fixture.h "$t"/src/platform/ports.h "$t"/src/buffer/data_buffer.h
    printf '#include "platform/console.h"\n#include "sim/sim_pc.h"\n#include "cli/cli.h"\n#include "app/x.h"\n' \
        >"$t"/src/main.cpp
    printf '#include "platform/ports.h"\n#include "platform/clock.h"\n#include "sim/chip_file.h"\n#include <unistd.h>\n' \
        >"$t"/src/sim/ok.cpp
    printf '#include "ui/panels.h"\n#include "platform/keys.h"\n#include "card/pins.h"\n#include <cstdint>\n' \
        >"$t"/src/card/ok.cpp
    printf '#include "edit/monitor.h"\n#include "buffer/data_buffer.h"\n' >"$t"/src/cli/ok.cpp
    printf '#include <unistd.h>\n#include "platform/dos_internal.h"\n#include "dos.h"\n' >"$t"/src/platform/ok.cpp
    printf '#include "platform/ports.h"\n#include "buffer/data_buffer.h"\n' >"$t"/tests/support/ok.cpp
    printf '#include "app/panels.h"\n' >"$t"/src/buffer/up.cpp
    printf '#include "device/device_library.h"\n' >"$t"/src/buffer/data_buffer.cpp
    printf '#include "cli/cli.h"\n' >"$t"/src/app/cli_user.cpp
    printf '#include "app/main_program.h"\n' >"$t"/src/cli/app_user.cpp
    printf '#include "sim/sim_pc.h"\n' >"$t"/src/device/sim_user.cpp
    printf '#include "platform/console.h"\n' >"$t"/src/sim/console_user.cpp
    printf '#include "ui/panels.h"\n' >"$t"/src/platform/ui_user.cpp
    printf '#include <filesystem>\n#include <sys/stat.h>\n' >"$t"/src/edit/system_user.cpp
    printf '#include "../app/x.h"\n#include "misc/x.h"\n' >"$t"/src/ui/odd.cpp
    printf '#include "edit/monitor.h"\n' >"$t"/src/foo/stray.cpp
    printf '#include "buffer/buffer_fixture.h"\n#include "nothing/here.h"\n' >"$t"/tests/support/bad.cpp
    local want got=""
    want=$(cat <<'EOF'
src/app/cli_user.cpp includes cli/cli.h: app may not use cli
src/buffer/data_buffer.cpp includes device/device_library.h: buffer may not use device
src/buffer/up.cpp includes app/panels.h: buffer may not use app
src/cli/app_user.cpp includes app/main_program.h: cli may not use app
src/device/sim_user.cpp includes sim/sim_pc.h: only main.cpp chooses the simulation
src/edit/system_user.cpp includes <filesystem>: only platform may use system headers
src/edit/system_user.cpp includes <sys/stat.h>: only platform may use system headers
src/foo/stray.cpp: foo/ is no layer of the house
src/platform/ui_user.cpp includes ui/panels.h: platform may not use ui
src/sim/console_user.cpp includes platform/console.h: sim may use only platform/ports.h and platform/clock.h
src/ui/odd.cpp includes ../app/x.h: an include names its folder from src/
src/ui/odd.cpp includes misc/x.h: misc/ is no layer of the house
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

#!/bin/sh
# Tests of the KISS viewer adapter: how it resolves the menu's DOS-style
# argument (a set kept as an archive included), its text view, the viewer
# setting, the terminal viewer, the fallback from a viewer that cannot start
# and the failures a person at a terminal gets to read. Every run of the
# adapter is time-bounded.
#
#   adapter_test.sh ADAPTER
set -u
adapter=$1
case $adapter in /*) ;; *) adapter=$(pwd)/$adapter ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/kiss-adapter.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    printf 'FAIL: %s\n' "$1"
    failures=$((failures + 1))
}

# ---------------------------------------------------------------- fixture

top=$work/collection
mkdir -p "$top/One_Set" "$top/MANY/0.cnf" "$top/Sub/Deep" "$top/EMPTY" "$top/NoCnf" "$top/bin"
printf '; Fixture doll\r\n(200,100)\r\n%%pal.kcf\r\n%%PAL2.KCF\r\n#0 body.cel *0 : 0 1\r\n#1.5 shirt.CEL *1 : 0 ; worn\r\n#2 body.cel *0 : 1\r\n$0 10,10 20,20 *\r\n$1 10,10 * 30,30\r\n' >"$top/One_Set/doll.cnf"
: >"$top/One_Set/PAL.KCF"
: >"$top/One_Set/BODY.CEL"
: >"$top/One_Set/shirt.cel"
for f in b.CNF A.cnf c.cnf; do printf '(1,1)\n' >"$top/MANY/$f"; done
printf '(1,1)\n' >"$top/TOP.CNF"
printf '(1,1)\n' >"$top/Sub/Deep/x.CNF"
: >"$top/NoCnf/readme.txt"
# Sets kept packed, and one whose directory is there beside its archive.
: >"$top/Packed.LZH"
: >"$top/other.zip"
: >"$top/One_Set.zip"
: >"$top/README.LZH.TXT"
# Set directories whose names a shell, awk or an option parser would act on:
# each holds a doll whose one cel is there, so that a text view listing it
# missing shows that the name was not read as it is.
nl='
'
for dir in 'a$(touch PWNED)' 'q"uote' "Odd 'n; *" -x a "a${nl}b" Esc; do
    mkdir "$top/$dir"
    printf '(10,10)\n#0 body.cel *0 : 0\n$0 0,0\n' >"$top/$dir/doll.cnf"
    : >"$top/$dir/BODY.CEL"
done
mv "$top/Esc/doll.cnf" "$top/Esc/\101.cnf"
cp "$top/Esc/\101.cnf" "$top/Esc/new.cnf"
# A doll whose directory, title and cel names hold what a terminal acts on
# rather than shows: sequences (CSI, and OSC ended by BEL), a tab, and the
# C1 control CSI in UTF-8; beside them names in UTF-8 and in Shift-JIS.
loud=$(printf 'L\033[1moud')
mkdir "$top/$loud"
printf '; Loud\tdoll \033]0;owned\007\n(10,10)\n' >"$top/$loud/doll.cnf"
for cel in 'b\033[2Jody' 'c\302\233m' '\303\251t\303\251' '\223\372'; do
    cel=$(printf "$cel.cel")
    printf '#0 %s *0 : 0\n' "$cel" >>"$top/$loud/doll.cnf"
    : >"$top/$loud/$cel"
done
printf '$0 0,0 0,0 0,0 0,0\n' >>"$top/$loud/doll.cnf"

# A viewer for the setting: records its arguments and where it was started.
cat >"$top/bin/record" <<'EOF'
#!/bin/sh
printf '%s\n' "$@" >"$RECORD"
pwd -P >>"$RECORD"
exit 7
EOF
chmod +x "$top/bin/record"
top_physical=$(cd "$top" && pwd -P)

# Runs the adapter in the fixture with argument $1; stdout, stderr and the
# exit status land in $work/out, $work/err and $status. No display, so that
# only the text view or the setting can show a set.
run_adapter() {
    (cd "$top" && env -u DISPLAY -u WAYLAND_DISPLAY RECORD="$work/record" \
        KISSMENU_BINDIR="$work/viewbin" VIEW_RECORD="$work/view-record" \
        timeout 20 "$adapter" "$1" </dev/null >"$work/out" 2>"$work/err")
    status=$?
}

# ------------------------------------------------------ resolution table

# Prints $1 with each ^J a newline and each ^[ an escape.
with_controls() {
    rest=$1
    while :; do
        case $rest in
            *'^J'* | *'^['*) ;;
            *) break ;;
        esac
        first=${rest%%'^'[J[]*}
        rest=${rest#"$first^"}
        case $rest in
            J*) printf '%s\n' "$first" ;;
            *) printf '%s\033' "$first" ;;
        esac
        rest=${rest#?}
    done
    printf '%s' "$rest"
}

# argument | configuration file it opens, or "none" for a one-line error; ^J
# stands for a newline. The viewer setting gets the file's path and is
# started in its directory; without the setting a file that is no archive is
# shown as text, naming the argument and the file as they are.
while IFS='|' read -r argument expected; do
    [ -n "$argument$expected" ] || continue
    argument=$(with_controls "$argument")
    expected=$(with_controls "$expected")
    rm -f "$work/record"
    KISSMENU_VIEWER="$top/bin/record" run_adapter "$argument"
    if [ "$expected" = none ]; then
        [ "$status" -eq 2 ] || fail "'$argument': status $status, expected 2"
        [ -s "$work/out" ] && fail "'$argument': wrote to standard output"
        [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$argument': not one line on standard error"
        [ -e "$work/record" ] && fail "'$argument': a viewer was started"
        continue
    fi
    case $expected in
        */*) where=$top_physical/${expected%/*} ;;
        *) where=$top_physical ;;
    esac
    printf '%s\n' "$top_physical/$expected" "$where" >"$work/expected-record"
    cmp -s "$work/record" "$work/expected-record" ||
        fail "'$argument' opened '$(cat "$work/record" 2>/dev/null)', expected '$expected' in its directory"
    [ "$status" -eq 7 ] || fail "'$argument': status $status, not the viewer's 7"
    case $expected in *.LZH | *.zip) continue ;; esac
    run_adapter "$argument"
    printf 'KiSS set %s\n  configuration  %s\n' "$argument" "$expected" >"$work/expected-head"
    head -n "$(wc -l <"$work/expected-head")" "$work/out" | cmp -s - "$work/expected-head" ||
        fail "'$argument': the text view begins $(head -n 2 "$work/out")"
    grep -q '^  cels .*(missing)' "$work/out" && fail "'$argument': the text view misses a cel"
    [ -s "$work/err" ] && fail "'$argument': the text view wrote to standard error: $(cat "$work/err")"
    [ "$status" -eq 0 ] || fail "'$argument': the text view's status $status"
done <<'EOF'
One_Set\|One_Set/doll.cnf
ONE_SET\|One_Set/doll.cnf
one_set|One_Set/doll.cnf
MANY\|MANY/A.cnf
TOP.CNF|TOP.CNF
top.cnf|TOP.CNF
SUB\DEEP\X.CNF|Sub/Deep/x.CNF
sub\deep\|Sub/Deep/x.CNF
Sub/Deep/x.CNF|Sub/Deep/x.CNF
SUB\\DEEP\\|Sub/Deep/x.CNF
NOPE\|none
NoCnf\|none
EMPTY\|none
TOP.CNF\X|none
ONE_SET\NOPE.CNF|none
|none
PACKED\|Packed.LZH
packed|Packed.LZH
Other\|other.zip
PACKED\DOLL.CNF|Packed.LZH
PACKED\SUB\DOLL.CNF|none
README\|none
NOPE.CNF|none
a$(touch PWNED)\|a$(touch PWNED)/doll.cnf
q"uote\|q"uote/doll.cnf
odd 'N; *\doll.cnf|Odd 'n; */doll.cnf
-x\|-x/doll.cnf
a^Jb\|a^Jb/doll.cnf
esc\|Esc/\101.cnf
esc\new.cnf|Esc/new.cnf
EOF
[ -n "$(find "$work" -name PWNED)" ] && fail "a set directory's name ran a command"

# ------------------------------------------------------ the viewer setting

rm -f "$work/record"
KISSMENU_VIEWER="$top/bin/record --scale 2" run_adapter 'sub\deep\x.cnf'
printf '%s\n' --scale 2 "$top_physical/Sub/Deep/x.CNF" "$top_physical/Sub/Deep" >"$work/expected"
cmp -s "$work/record" "$work/expected" ||
    fail "the setting's words, the path and the set's directory did not reach the viewer"
[ "$status" -eq 7 ] || fail "the setting's viewer status $status did not come back"

KISSMENU_VIEWER="$top/bin/does-not-exist" run_adapter 'ONE_SET\'
[ "$status" -ne 0 ] || fail "a viewer setting that names no program succeeded"

# ------------------------------------------------------ the text view

cat >"$work/expected" <<'EOF'
KiSS set One_Set\
  configuration  One_Set/doll.cnf
  title          Fixture doll
  playfield      200 x 100
  palettes       2: pal.kcf PAL2.KCF (missing)
  cels           2: body.cel shirt.CEL
  sets           2
EOF
run_adapter 'One_Set\'
cmp -s "$work/out" "$work/expected" || {
    fail "text view differs:"
    diff "$work/expected" "$work/out"
}
[ "$status" -eq 0 ] || fail "text view: status $status"
[ -s "$work/err" ] && fail "text view wrote to standard error"

# Piped input is the menu's next numbers: the text view leaves it unread.
left=$(cd "$top" && printf '12\n99\n' | env -u DISPLAY sh -c \
    '"$1" TOP.CNF >/dev/null; cat' sh "$adapter")
[ "$left" = "$(printf '12\n99')" ] || fail "text view read piped input, left '$left'"

# At a terminal it waits for Enter; script(1) gives it one. What decides is
# standard input alone: with output at the terminal and the numbers in a
# file, as in "kissmenu < numbers", it still reads nothing.
if command -v script >/dev/null 2>&1 && script -qec true /dev/null >/dev/null 2>&1; then
    out=$(cd "$top" && printf '\n' | DISPLAY='' timeout 20 script -qec "'$adapter' TOP.CNF" /dev/null)
    case $out in *"Press Enter"*) ;; *) fail "no request for Enter at a terminal: $out" ;; esac
    printf '12\n99\n' >"$work/numbers"
    printf '#!/bin/sh\n{ "$1" TOP.CNF; cat; } <"$2"\n' >"$work/from-file"
    out=$(cd "$top" && DISPLAY='' timeout 20 script -qec "sh '$work/from-file' '$adapter' '$work/numbers'" \
        /dev/null </dev/null | tr -d '\r')
    case $out in
        *"Press Enter"*) fail "asked for Enter with input from a file: $out" ;;
        *"$(printf '12\n99')"*) ;;
        *) fail "text view read input from a file at a terminal, left: $out" ;;
    esac
else
    echo "note: script(1) with -e missing, the terminal case is not run"
fi

# ------------------------------------------------------ the terminal viewer

# Stand-ins for kissmenu-view: one beside the menu, one on PATH, one that
# cannot start. Each records its own path, its arguments, where it was
# started and whether its input and output are terminals.
mkdir -p "$work/viewbin" "$work/pathbin" "$work/badbin" "$work/nobin" "$work/failbin" "$work/fakebin"
for dir in viewbin pathbin; do
    cat >"$work/$dir/kissmenu-view" <<'EOF'
#!/bin/sh
# Started with no arguments the real one prints its usage and ends with 2.
[ $# -eq 0 ] && exit 2
at=elsewhere
[ -t 0 ] && [ -t 1 ] && at=terminal
printf '%s\n' "$0" "$@" "$(pwd -P)" "$at" >"$VIEW_RECORD"
exit 5
EOF
    chmod +x "$work/$dir/kissmenu-view"
done
cp "$work/viewbin/kissmenu-view" "$top/bin/kissmenu-view"
# Where an exported CDPATH would send a cd to a set's directory.
mkdir -p "$work/decoy/One_Set"
printf '#!/nonexistent/interpreter\n' >"$work/badbin/kissmenu-view"
chmod +x "$work/badbin/kissmenu-view"
# One that cannot show the set, as the real one says so: one line, status 2.
printf '#!/bin/sh\necho "kissmenu-view: cannot show it" >&2\nexit 2\n' >"$work/failbin/kissmenu-view"
chmod +x "$work/failbin/kissmenu-view"
# A display where gnomekiss cannot start (a stand-in that exits 1, as
# gnomekiss does without a display), noting that it ran.
printf '#!/bin/sh\n: >"%s/gnomekiss-ran"\nexit 1\n' "$work" >"$work/fakebin/gnomekiss"
printf '#!/bin/sh\nexit 1\n' >"$work/fakebin/xdotool"
chmod +x "$work/fakebin/gnomekiss" "$work/fakebin/xdotool"

# Runs the adapter on $set (else 'One_Set\') at a terminal (script(1) gives
# it one, and Enter for the text view) with the settings given as words; the
# terminal's text lands in $work/out, standard error in $work/err.
at_terminal() {
    rm -f "$work/record" "$work/view-record" "$work/gnomekiss-ran"
    (cd "$top" && printf '\n' | env -u DISPLAY -u WAYLAND_DISPLAY -u KISSMENU_VIEWER \
        -u KISSMENU_BINDIR RECORD="$work/record" VIEW_RECORD="$work/view-record" "$@" \
        timeout 20 script -qec "'$adapter' '${set:-One_Set\\}' 2>'$work/err'" /dev/null >"$work/out")
    status=$?
}

if ! command -v script >/dev/null 2>&1 || ! script -qec true /dev/null >/dev/null 2>&1; then
    echo "note: script(1) with -e missing, the terminal viewer is not tried"
elif command -v kissmenu-view >/dev/null 2>&1; then
    echo "note: a kissmenu-view is installed on PATH, the terminal viewer is not tried"
else
    # settings | what shows the set: the stand-in beside the menu, the one
    # on PATH, the one in bin/ of the collection (named by a relative path),
    # the viewer setting, or the text view after one line of reason
    while IFS='|' read -r settings expected; do
        [ -n "$settings" ] || continue
        label="at a terminal with $settings"
        # One setting a word, quoted where it holds blanks; $work, $top and
        # $PATH expanded.
        eval "at_terminal $settings"
        case $expected in
            beside | path | here)
                case $expected in
                    beside) want=$work/viewbin ;;
                    path) want=$work/pathbin ;;
                    here) want=$top/bin ;;
                esac
                printf '%s\n' "$want/kissmenu-view" "$top_physical/One_Set/doll.cnf" \
                    "$top_physical/One_Set" terminal >"$work/expected-view"
                cmp -s "$work/view-record" "$work/expected-view" ||
                    fail "$label: not the $expected viewer on the set at the terminal: $(cat "$work/view-record" 2>/dev/null)"
                [ "$status" -eq 5 ] || fail "$label: status $status, not the viewer's 5"
                [ -s "$work/err" ] && fail "$label: wrote to standard error: $(cat "$work/err")"
                grep -q 'KiSS set' "$work/out" && fail "$label: showed the text view too"
                ;;
            setting)
                [ -e "$work/record" ] || fail "$label: the viewer setting did not win"
                [ -e "$work/view-record" ] && fail "$label: kissmenu-view ran"
                ;;
            text)
                [ -e "$work/view-record" ] && fail "$label: kissmenu-view ran"
                grep -q 'Press Enter' "$work/out" || fail "$label: no text view: $(cat "$work/out")"
                [ "$(wc -l <"$work/err")" -eq 1 ] ||
                    fail "$label: not one line of reason on standard error: $(cat "$work/err")"
                [ "$status" -eq 0 ] || fail "$label: status $status"
                ;;
        esac
    done <<'EOF'
KISSMENU_BINDIR=$work/viewbin PATH=$work/pathbin:$PATH|beside
PATH=$work/pathbin:$PATH|path
KISSMENU_BINDIR=$work/nobin PATH=$work/pathbin:$PATH|path
KISSMENU_BINDIR=$work/nobin|text
KISSMENU_BINDIR=$work/badbin|text
KISSMENU_VIEWER=$top/bin/record KISSMENU_BINDIR=$work/viewbin|setting
KISSMENU_VIEWER=' 	' KISSMENU_BINDIR=$work/viewbin|beside
KISSMENU_BINDIR=$work/viewbin CDPATH=$work/decoy|beside
KISSMENU_BINDIR=bin|here
PATH=bin:$PATH|here
EOF

    # Not at a terminal the set is text, however near kissmenu-view is: with
    # output to a pipe (each run_adapter above has the stand-in beside it),
    # or with input from a file, which holds the menu's next numbers.
    rm -f "$work/view-record"
    run_adapter 'One_Set\'
    [ -e "$work/view-record" ] && fail "kissmenu-view ran with output to a file"
    (cd "$top" && env -u DISPLAY KISSMENU_BINDIR="$work/viewbin" VIEW_RECORD="$work/view-record" \
        timeout 20 script -qec "'$adapter' 'One_Set\\' </dev/null" /dev/null </dev/null >"$work/out")
    [ -e "$work/view-record" ] && fail "kissmenu-view ran with input from a file"
    grep -q 'KiSS set' "$work/out" || fail "no text view with input from a file: $(cat "$work/out")"

    # Sets kept as archives, and failures a person at the terminal gets to
    # read: standard error stays on the terminal here, as under the menu.
    # set | settings | what happens: the stand-in beside the menu opens the
    # archive (with the options it is to get), a line of failure stays until
    # Enter, or the terminal shows each of the texts after "shows", split at
    # |. ^[ in a set stands for an escape. Whatever happens, no control
    # character but the line ends reaches the terminal.
    controls=$(printf '[\001-\037\177]|\302[\200-\237]')
    while IFS='|' read -r set settings expected; do
        [ -n "$set" ] || continue
        label="'$set' at a terminal with $settings"
        set=$(with_controls "$set")
        rm -f "$work/view-record" "$work/gnomekiss-ran"
        # shellcheck disable=SC2046 # one setting a word, $work and $PATH expanded
        (cd "$top" && printf '\n' | env -u DISPLAY -u WAYLAND_DISPLAY -u KISSMENU_VIEWER \
            VIEW_RECORD="$work/view-record" $(eval "printf '%s ' $settings") \
            timeout 20 script -qec "'$adapter' '$set'" /dev/null >"$work/out")
        status=$?
        [ -e "$work/gnomekiss-ran" ] && fail "$label: gnomekiss was tried"
        tr -d '\r' <"$work/out" >"$work/shown"
        tr -d '\n' <"$work/shown" | LC_ALL=C grep -Eq "$controls" &&
            fail "$label: a control character reached the terminal: $(cat -v "$work/shown")"
        case $expected in
            shows*)
                rest=${expected#shows }
                while [ -n "$rest" ]; do
                    text=${rest%%|*}
                    rest=${rest#"$text"}
                    rest=${rest#|}
                    LC_ALL=C grep -Fq -- "$text" "$work/shown" ||
                        fail "$label: the terminal does not show '$text': $(cat -v "$work/shown")"
                done
                ;;
            archive*)
                # shellcheck disable=SC2086 # the options the viewer is to get, a word each
                printf '%s\n' "$work/viewbin/kissmenu-view" ${expected#archive} \
                    "$top_physical/Packed.LZH" "$top_physical" terminal >"$work/expected-view"
                cmp -s "$work/view-record" "$work/expected-view" ||
                    fail "$label: the archive not opened in kissmenu-view: $(cat "$work/view-record" 2>/dev/null)"
                [ "$status" -eq 5 ] || fail "$label: status $status, not the viewer's 5"
                ;;
            wait)
                grep -q 'Press Enter' "$work/out" || fail "$label: did not wait for Enter: $(cat "$work/out")"
                grep -q '  configuration  ' "$work/out" && fail "$label: showed a text view"
                [ "$status" -eq 2 ] || fail "$label: status $status, not 2"
                ;;
        esac
    done <<'EOF'
PACKED\DOLL.CNF|KISSMENU_BINDIR=$work/viewbin|archive --cnf DOLL.CNF
packed\|KISSMENU_BINDIR=$work/viewbin DISPLAY=:0 PATH=$work/fakebin:$PATH|archive
PACKED\|KISSMENU_BINDIR=$work/nobin|wait
NOPE\|KISSMENU_BINDIR=$work/viewbin|wait
One_Set\|KISSMENU_BINDIR=$work/failbin|wait
^[[31mNOPE\|KISSMENU_BINDIR=$work/viewbin|shows KISS: no KiSS set found for '?[31mNOPE\' under
l^[[1moud\|KISSMENU_BINDIR=$work/nobin LC_ALL=C.UTF-8|shows KiSS set l?[1moud\|  configuration  L?[1moud/doll.cnf|  title          Loud?doll ?]0;owned?|  cels           4: b?[2Jody.cel c?m.cel été.cel ??.cel|KISS: kissmenu-view not found; showing L?[1moud/doll.cnf as text
l^[[1moud\|KISSMENU_BINDIR=$work/nobin LC_ALL=C|shows   cels           4: b?[2Jody.cel c??m.cel ??t??.cel ??.cel
EOF

    # In a setting of another character set the caller's locale tells text
    # from controls: in ISO 8859-1, 0x80 to 0x9f are controls and the rest
    # is text.
    mkdir -p "$work/locale"
    if localedef -i en_US -f ISO-8859-1 "$work/locale/en_US.ISO-8859-1" >/dev/null 2>&1; then
        set=$(printf 'l\033[1moud\\')
        at_terminal KISSMENU_BINDIR="$work/nobin" LOCPATH="$work/locale" LC_ALL=en_US.ISO-8859-1
        LC_ALL=C grep -Fq -- "$(printf '4: b?[2Jody.cel c\302?m.cel \303\251t\303\251.cel ?\372.cel')" "$work/out" ||
            fail "in ISO 8859-1 the text view shows $(grep cels "$work/out" | cat -v)"
        set=
    else
        echo "note: localedef cannot build an ISO 8859-1 locale, that setting is not tried"
    fi

    # With input from a file a line of failure returns at once, and a
    # packed set is not shown as text.
    (cd "$top" && env -u DISPLAY KISSMENU_BINDIR="$work/viewbin" \
        timeout 20 script -qec "'$adapter' 'NOPE\\' </dev/null; '$adapter' 'PACKED\\' </dev/null" \
        /dev/null </dev/null >"$work/out")
    grep -q 'Press Enter' "$work/out" && fail "waited for Enter with input from a file: $(cat "$work/out")"
    [ "$(grep -c "^KISS: " "$work/out")" -eq 2 ] ||
        fail "not a line for each failure with input from a file: $(cat "$work/out")"
fi

# ------------------------------------------------------ falling back

# A display where gnomekiss cannot start (the stand-in above): one line on
# standard error, then the text view.
(cd "$top" && DISPLAY=:0 PATH="$work/fakebin:$PATH" timeout 30 "$adapter" 'One_Set\' \
    </dev/null >"$work/out" 2>"$work/err")
status=$?
cmp -s "$work/out" "$work/expected" || fail "no text view after gnomekiss failed"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "not one line on standard error after gnomekiss failed"
[ "$status" -eq 0 ] || fail "fallback: status $status"

if [ "$failures" -ne 0 ]; then
    printf '%d failure(s)\n' "$failures"
    exit 1
fi
echo "all adapter checks passed"

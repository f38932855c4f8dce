#!/usr/bin/env bash
# The fleet page in a real browser: headless Chromium, in a network
# namespace of its own (so nothing could be fetched even if the page tried),
# loads the page that `grindle-inspect --html` made from four bundles: the
# sample host's, a copy under another name, a hostile one whose host name,
# distribution and a log line hold markup and script, and a truncated one.
# The screenshots stay in BUILD/inspect-artefacts/ for a person to look at.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/fixtures/bundles.sh"

ARTEFACTS=$(readlink -f "$2")/inspect-artefacts
mkdir -p "$ARTEFACTS"
rm -f "$ARTEFACTS"/fleet*

if ! command -v chromium > /dev/null; then
  fail "chromium is not installed (scripts/install-deps.sh installs it)"
  finish
  exit
fi

# browser OUTPUT-OPTION... URL: headless Chromium with a throw-away profile.
browser() {
  unshare --net chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars \
    --user-data-dir="$E2E_WORK/profile" --virtual-time-budget=2000 "$@" 2> "$E2E_WORK/chromium.log"
}

# The injected script, were it to run, would change the page's title.
IMG="<img src=x onerror=document.title='pwned'>"
SCRIPT="<script>document.title='pwned'</script>"

# The method itself: in this browser, markup left unescaped does run.
printf '<!DOCTYPE html><title>control</title>%s\n' "$IMG" > "$E2E_WORK/control.html"
check "an unescaped handler changes the title in this browser (the test can see an attack)" \
  grep -q '<title>pwned</title>' <(browser --dump-dom "file://$E2E_WORK/control.html")

# ---- The bundles ------------------------------------------------------------
check "the collector made the sample bundle" collect_variant sample pw-1234
sample=$E2E_WORK/sample/bundle.tgz
bundles=$E2E_WORK/bundles
mkdir -p "$bundles"
# Two hosts under names of their own, one on a newer daemon (7.10 sorts
# after 7.2).
newer() {
  set_node_name lic-east-01 &&
    replace_line daemonControl.txt '^Halvermoorixd version' 'Halvermoorixd version 7.10.0 (build 6001)'
}
check "renamed copy on a newer daemon" rewrite_bundle "$sample" "$bundles/lic-east-01.tgz" newer
check "renamed copy" rewrite_bundle "$sample" "$bundles/lic-west-02.tgz" set_node_name lic-west-02

# The node name holds no blank in a host line (its words are split on
# blanks), so the hostile one separates its attributes with tabs, which
# HTML takes as blanks just the same. The distribution line and a system-log
# line (the first, so the page shows it) hold the markup as it is.
hostile() {
  set_node_name "${IMG// /$'\t'}" &&
    replace_line webpage.txt '^Red Hat' "$IMG" &&
    LINE="Dec  7 09:00:11 lichost Halvermoorixd[4242]: $SCRIPT" awk '{ print } NR == 2 { print ENVIRON["LINE"] }' \
      syslog.txt > syslog.new && mv syslog.new syslog.txt
}
check "hostile bundle" rewrite_bundle "$sample" "$bundles/hostile.tgz" hostile
# Cut before its first member is whole: unreadable (one cut later keeps the
# reports before the cut).
head -c 20 "$sample" > "$bundles/truncated.tgz"

page=$ARTEFACTS/fleet.html
"$INSPECT" --html "$page" "$bundles"/lic-east-01.tgz "$bundles"/lic-west-02.tgz \
  "$bundles"/hostile.tgz "$bundles"/truncated.tgz > "$E2E_WORK/inspect.out" 2>&1
status=$?
check "exit status 1: one bundle was unreadable (got $status)" test "$status" -eq 1
check "the page was written" test -s "$page"

# ---- The page as the browser builds it --------------------------------------
browser --screenshot="$ARTEFACTS/fleet.png" --window-size=1280,1600 "file://$page" > /dev/null
browser --screenshot="$ARTEFACTS/fleet-phone.png" --window-size=390,844 "file://$page" > /dev/null
browser --dump-dom "file://$page" > "$ARTEFACTS/fleet.dom.html"
dom=$ARTEFACTS/fleet.dom.html
for png in fleet.png fleet-phone.png; do
  check "$png is a PNG image" grep -q 'PNG image data' <(file "$ARTEFACTS/$png")
done

rows=$(sed -n '/<tbody>/,/<\/tbody>/p' "$dom" | grep -c '<tr ')
check "the fleet table has one row per bundle (got $rows)" test "$rows" -eq 4
check "the title is the page's own: no injected script ran" \
  grep -q '<title>Grindleprobe fleet report</title>' "$dom"
check "no title says pwned" bash -c '! grep -q "<title>pwned" "$1"' _ "$dom"
check "the injected image is no element" bash -c '! grep -qi "<img" "$1"' _ "$dom"
check "the page's own script is the only script" test "$(grep -o '<script' "$dom" | wc -l)" -eq 1
check "the page's own script ran (it marks the page)" grep -q '<html lang="en" class="js">' "$dom"
# Shown as text: the browser writes text nodes back escaped.
# (its tabs shown as spaces, as every tab outside a report's excerpt is).
escaped_img="&lt;img src=x onerror=document.title='pwned'&gt;"
check "the hostile host name is shown as text in the fleet table" \
  grep -qF "$escaped_img</a>" "$dom"
check "the hostile distribution is shown as text" \
  grep -qF "&lt;img src=x onerror=document.title='pwned'&gt;</dd>" "$dom"
check "the log line's script is shown as text" \
  grep -qF "&lt;script&gt;document.title='pwned'&lt;/script&gt;" "$dom"
check "the truncated bundle is listed with its error" \
  grep -q 'truncated.tgz</code>: [^<]' "$dom"

# An evidence link opens the report block that holds its line.
anchor=$(grep -o 'href="#h[0-9]*-r[0-9]*-l[0-9]*"' "$page" | head -1 | sed 's/href="#\(.*\)"/\1/')
check "the page links a finding to its evidence line" test -n "$anchor"
browser --dump-dom "file://$page#$anchor" > "$E2E_WORK/anchored.html"
check "following the evidence link opens its report" \
  grep -q "<details id=\"${anchor%-l*}\" open=\"\">" "$E2E_WORK/anchored.html"

# Sorting and filtering, driven from a page of the test's own that holds the
# fleet page in a frame. Rows by their place in the page as written, most
# urgent first, then by host name ("<" before letters): 0 hostile, 1
# lic-east-01 (7.10.0), 2 lic-west-02, 3 truncated (unreadable, no version
# known).
check "the table is written most urgent first, then by host name" \
  grep -q '<tr data-i="1"[^>]*><td title="lic-east-01"><a href="#h0">lic-east-01</a>' "$page"
cp "$FIXTURES/interact.html" "$ARTEFACTS/fleet-interact.html"
browser --allow-file-access-from-files --dump-dom "file://$ARTEFACTS/fleet-interact.html" \
  > "$E2E_WORK/interact.html"
out=$(sed -n '/<pre id="out">/,/<\/pre>/p' "$E2E_WORK/interact.html" | sed 's/<[^>]*>//g')
expected="state-up 0,1,2,3
state-down 3,0,1,2
version-up 0,2,1,3
version-down 3,1,0,2
filter[west] 1 nomatch=false
filter[licence-files-missing] 3 nomatch=false
filter[no such host] 0 nomatch=true
filter[] 4 nomatch=false"
if [[ $out == "$expected" ]]; then pass; else fail "sorting and filtering in the browser"; diff <(echo "$expected") <(echo "$out") >&2; fi

# A fleet of 30 hosts, 4 of which gave no bundle: the "no bundle" badge has
# a colour of its own (computed, not only named in the markup), those rows
# say "—" for what is not known, a row is one line (25 and more fit a 1080
# pixel screen), and the first finding id above the table, clicked, shows
# just the hosts that have it.
fleet=$E2E_WORK/fleet
mkdir -p "$fleet"
{
  echo '{"hosts": ['
  for i in $(seq -w 1 26); do
    cp "$bundles/lic-west-02.tgz" "$fleet/host-$i.tgz"
    echo "{\"host\": \"host-$i\", \"outcome\": \"fetched\", \"exit\": 0, \"time\": \"2026-12-12T18:30:00Z\"},"
  done
  for i in 1 2 3; do
    echo "{\"host\": \"down-$i\", \"outcome\": \"unreachable\", \"message\": \"no route to host\", \"time\": \"2026-12-12T18:30:00Z\"},"
  done
  echo '{"host": "hung", "outcome": "timed-out", "limit": 900, "time": "2026-12-12T18:45:00Z"}'
  echo ']}'
} > "$fleet/fleet-status.json"
rewrite_bundle "$sample" "$fleet/host-27.tgz" replace_line daemonControl.txt '^License status' 'License status: EXPIRED on 2025-06-30'
"$INSPECT" --html "$ARTEFACTS/fleet-many.html" "$fleet" > "$E2E_WORK/many.out" 2>&1
check "the fleet page of 31 hosts was written" test -s "$ARTEFACTS/fleet-many.html"
check "a host without a bundle says — rather than unknown" \
  grep -q '<tr data-i="[0-9]*" class="no-bundle"><td title="down-1">down-1</td><td data-key="2"><span class="badge nobundle">no bundle</span></td><td data-key="unknown"><span class="none">—</span></td>' \
  "$ARTEFACTS/fleet-many.html"
cp "$FIXTURES/styles.html" "$ARTEFACTS/fleet-styles.html"
browser --allow-file-access-from-files --window-size=1920,1200 --dump-dom "file://$ARTEFACTS/fleet-styles.html" \
  > "$E2E_WORK/styles.html"
browser --screenshot="$ARTEFACTS/fleet-many.png" --window-size=1920,1080 "file://$ARTEFACTS/fleet-many.html" > /dev/null
measures=$(sed -n '/<pre id="out">/,/<\/pre>/p' "$E2E_WORK/styles.html" | sed 's/<[^>]*>//g')
measure() { awk -v k="$1" '$1 == k { $1 = ""; sub(/^ /, ""); print }' <<< "$measures"; }
check "the no-bundle badge is measured" test "$(measure badge-text)" = "no bundle"
background=$(measure badge-background) colour=$(measure badge-colour) page_background=$(measure page-background)
check "the no-bundle badge has a background of its own ($background, text $colour, page $page_background)" \
  /usr/bin/python3 -c '
import re, sys
def rgb(s):
    v = [float(x) for x in re.findall(r"[\d.]+", s)]
    return v[:3], (v[3] if len(v) > 3 else 1.0)
(bg, alpha), (fg, _), (page, _) = rgb(sys.argv[1]), rgb(sys.argv[2]), rgb(sys.argv[3])
def lum(c):
    c = [x / 255 for x in c]
    c = [x / 12.92 if x <= 0.03928 else ((x + 0.055) / 1.055) ** 2.4 for x in c]
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]
def contrast(a, b):
    a, b = sorted((lum(a), lum(b)), reverse=True)
    return (a + 0.05) / (b + 0.05)
sys.exit(not (alpha == 1 and contrast(bg, fg) >= 4.5 and contrast(bg, page) >= 3))' \
  "$background" "$colour" "$page_background"
rows_per_screen=$(measure rows-per-screen)
check "25 or more one-line rows fit a 1080-pixel screen (got $rows_per_screen)" test "${rows_per_screen:-0}" -ge 25
read -r first_id hosts visible <<< "$(measure by-id)"
check "the first finding id above the table is a critical one ($first_id)" \
  grep -q "data-id=\"$first_id\"><span class=\"sev critical\">" "$ARTEFACTS/fleet-many.html"
check "clicking it shows just its hosts ($hosts counted, $visible shown)" test "$visible" = "$hosts" -a "$hosts" -gt 0
check "the host with the expired licence is counted once under its id" \
  grep -q 'data-id="licence-expired"><span class="sev critical">critical</span> <code>licence-expired</code> 1 host</button>' \
  "$ARTEFACTS/fleet-many.html"
check "clicking it again shows every host" test "$(measure by-id-again)" = 31

# Where things land on a 1366x768 screen, as laid out: a sick host's page
# (the expired licence) opens with its findings, the first two with their
# evidence and advice on the first screen and the facts after them; the
# fleet table ends within the screen's width; no text outside a report's
# excerpt holds a tab or its picture; a diff page wraps no "absent" mid-word,
# even 390 px wide
# (one bundle lost a PID file and an address of lo, whose line holds tabs).
"$INSPECT" --html "$ARTEFACTS/host.html" "$fleet/host-27.tgz" > /dev/null 2>&1
lost() { sed -i '/rpcbind/d' pidlist.txt && sed -i 's/ip4: \[127.0.0.1\]/ip4: [127.0.0.2]/' network.txt; }
check "a bundle that lost a PID file and an address" rewrite_bundle "$sample" "$E2E_WORK/lost.tgz" lost
"$INSPECT" diff --html "$ARTEFACTS/changes.html" "$sample" "$E2E_WORK/lost.tgz" > /dev/null 2>&1
cp "$FIXTURES/layout.html" "$ARTEFACTS/layout.html"
browser --allow-file-access-from-files --window-size=1400,2400 --dump-dom "file://$ARTEFACTS/layout.html" \
  > "$E2E_WORK/layout.html"
browser --screenshot="$ARTEFACTS/host.png" --window-size=1366,768 "file://$ARTEFACTS/host.html" > /dev/null
measures=$(sed -n '/<pre id="out">/,/<\/pre>/p' "$E2E_WORK/layout.html" | sed 's/<[^>]*>//g')
echo "$measures" > "$ARTEFACTS/layout.txt"
check "the page of one bundle is titled by its host ($(measure host-title))" \
  test "$(measure host-title)" = "vm — Grindleprobe report"
check "the sick host's page shows two findings or more ($(measure host-findings))" test "$(measure host-findings)" -ge 2
check "the first two findings' evidence and advice end within 768 px ($(measure host-bottom))" \
  test "$(measure host-bottom)" -le 768
check "the facts follow the findings" test "$(measure host-facts-after)" = true
check "the fleet table's findings column ends within 1366 px ($(measure fleet-right))" \
  test "$(measure fleet-right)" -le 1366
check "the fleet table does not scroll sideways ($(measure fleet-sideways) px)" test "$(measure fleet-sideways)" -le 0
check "a findings cell holds its whole text for hovering" test "$(measure fleet-hover)" = yes
check "the diff page has absent cells ($(measure diff-absent))" test "$(measure diff-absent)" -ge 3
check "no absent is wrapped ($(measure diff-absent-lines) lines)" test "$(measure diff-absent-lines)" = 1
check "nor on a phone ($(measure phone-absent-lines) lines)" test "$(measure phone-absent-lines)" = 1
for p in host fleet diff; do
  check "the $p page shows no tab outside a report's excerpt ($(measure tabs-$p) texts)" test "$(measure tabs-$p)" = 0
done

# Printed: no filter box, and every collapsed block open (a journal line
# stands only in the raw journalctl.log block, shut on screen).
browser --no-pdf-header-footer --print-to-pdf="$ARTEFACTS/fleet.pdf" "file://$page" > /dev/null
printed=$(pdftotext "$ARTEFACTS/fleet.pdf" - 2>/dev/null)
check "printed: the page has text" test -n "$printed"
check "printed: no filter box" bash -c '! grep -q "^Filter" <<< "$1"' _ "$printed"
check "printed: the raw reports are open" grep -q -- "-- Logs begin at Mon 2026-12-07" <<< "$printed"

echo "screenshots: $ARTEFACTS/fleet.png, $ARTEFACTS/fleet-phone.png; printed: $ARTEFACTS/fleet.pdf"
finish

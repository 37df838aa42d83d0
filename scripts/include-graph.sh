#!/usr/bin/env bash
# Draws the folder-to-folder include graph of the study (src/), the protocol header (protocol/),
# the stand-in host (simhost/), the session runner (runner/) and the zone service (zoned/), and
# checks it:
#   - no include cycle between folders of src/, protocol/ and simhost/;
#   - protocol/ includes nothing of the project;
#   - runner/ and zoned/ reach the study only through its boundary header
#     (src/host/study_context.h) and the protocol header; no include cycle between their folders.
# The first two fail the run; the last is a report unless --strict-all makes it fail too, or
# --strict zoned for what zoned/ includes and the cycles between its folders.
#
#   scripts/include-graph.sh [--strict-all] [--strict zoned] [--quiet]
#
# A quoted include is looked for beside the including file, then in each folder above it up to
# the project's root, then in the folders the builds name as include folders (src/, zoned/src/,
# zoned/tests/, tests/; an X.in there stands for the X that CMake generates from it).
# A folder is a node; an include from a file in one folder of a header in another is an edge.
# Exit status: 0 clean, 1 a failing finding, 2 a wrong argument.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/include-graph.sh [--strict-all] [--strict zoned] [--quiet]" >&2; exit 2; }
strict_all=0
strict_parts=" "
quiet=0
while [ $# -gt 0 ]; do
  case "$1" in
    --strict-all) strict_all=1 ;;
    --strict)
      case "${2:-}" in zoned) strict_parts+="$2 " ;; *) usage ;; esac
      shift ;;
    --quiet) quiet=1 ;;
    *) usage ;;
  esac
  shift
done

folders=()
for f in protocol src simhost runner zoned; do [ -d "$f" ] && folders+=("$f"); done

# One line per include: "FILE<TAB>RESOLVED" (RESOLVED is "?" when no file was found).
includes() {
  find "${folders[@]}" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) | sort |
    while IFS= read -r file; do
      sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
        while IFS= read -r name; do
          resolved="?"
          dir=$(dirname "$file")
          while :; do
            if [ -f "$dir/$name" ]; then resolved="$dir/$name"; break; fi
            [ "$dir" = . ] && break
            dir=$(dirname "$dir")
          done
          if [ "$resolved" = "?" ]; then
            for root in src zoned/src zoned/tests tests; do
              if [ -f "$root/$name" ]; then resolved="$root/$name"; break; fi
              if [ -f "$root/$name.in" ]; then resolved="$root/$name.in"; break; fi
            done
          fi
          printf '%s\t%s\n' "$file" "${resolved#./}"
        done
    done
}

includes | awk -F'\t' -v strict_all="$strict_all" -v strict_parts="$strict_parts" -v quiet="$quiet" '
function folder(path) { sub(/\/[^\/]*$/, "", path); return path }
# A part named by --strict (its top folder): its findings fail like those of src/.
function strict_part(n,    top) { top = n; sub(/\/.*/, "", top); return index(strict_parts, " " top " ") > 0 }
function strict_node(n) { return n ~ /^(src|protocol|simhost)(\/|$)/ || strict_part(n) }
function outside_node(n) { return n ~ /^(runner|zoned)(\/|$)/ }
# Tarjan: the strongly connected components of the folder graph.
function connect(v,    i, w, member) {
  index_of[v] = next_index; low[v] = next_index; next_index++
  stack[++top] = v; on_stack[v] = 1
  for (i = 1; i <= out_count[v]; i++) {
    w = out[v, i]
    if (!(w in index_of)) { connect(w); if (low[w] < low[v]) low[v] = low[w] }
    else if (on_stack[w] && index_of[w] < low[v]) low[v] = index_of[w]
  }
  if (low[v] == index_of[v]) {
    components++; size[components] = 0
    do { member = stack[top--]; on_stack[member] = 0; comp[components, ++size[components]] = member } while (member != v)
  }
}
{
  from = folder($1)
  nodes[from] = 1
  if ($2 == "?") { next }  # a system or generated header outside the tree
  to = folder($2)
  nodes[to] = 1
  if (outside_node(from) && $2 ~ /^src\// && $2 != "src/host/study_context.h") {
    internal[++internals] = $1 " -> " $2
    internal_fails[internals] = strict_all || strict_part(from)
  }
  if (from ~ /^protocol(\/|$)/ && to !~ /^protocol(\/|$)/) {
    protocol_out[++protocol_outs] = $1 " -> " $2
  }
  if (from == to) next
  if (!((from, to) in edge)) { out[from, ++out_count[from]] = to; edge_list[++edges] = from SUBSEP to }
  edge[from, to]++
}
END {
  if (!quiet) {
    print "folder -> folder (includes)"
    n = 0
    for (i = 1; i <= edges; i++) { split(edge_list[i], p, SUBSEP); line[++n] = sprintf("  %-22s -> %-22s %3d", p[1], p[2], edge[p[1], p[2]]) }
    # a small insertion sort: awk has no portable sort
    for (i = 2; i <= n; i++) { s = line[i]; for (j = i - 1; j >= 1 && line[j] > s; j--) line[j + 1] = line[j]; line[j + 1] = s }
    for (i = 1; i <= n; i++) print line[i]
  }
  next_index = 0; top = 0; components = 0
  for (v in nodes) if (!(v in index_of)) connect(v)
  failed = 0
  print "cycles between folders:"
  cycles = 0
  for (c = 1; c <= components; c++) {
    if (size[c] < 2) continue
    cycles++
    text = ""; strict = 1
    for (k = 1; k <= size[c]; k++) { text = text (k > 1 ? " " : "") comp[c, k]; if (!strict_node(comp[c, k])) strict = 0 }
    fails = strict || strict_all
    print "  " (fails ? "FAIL " : "report ") "{" text "}"
    for (k = 1; k <= size[c]; k++) for (m = k + 1; m <= size[c]; m++) {
      a = comp[c, k]; b = comp[c, m]
      if ((a, b) in edge && (b, a) in edge) print "    two-way: " a " <-> " b
    }
    if (fails) failed = 1
  }
  if (cycles == 0) print "  none"
  print "includes from protocol/ of other project headers:"
  for (i = 1; i <= protocol_outs; i++) print "  FAIL " protocol_out[i]
  if (protocol_outs == 0) print "  none"
  else failed = 1
  print "includes from runner/ or zoned/ into the study beyond its boundary header:"
  for (i = 1; i <= internals; i++) {
    print "  " (internal_fails[i] ? "FAIL " : "report ") internal[i]
    if (internal_fails[i]) failed = 1
  }
  if (internals == 0) print "  none"
  exit failed
}'

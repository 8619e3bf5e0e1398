#!/bin/sh
# Makes a man page from its skeleton and the README: a skeleton line
# "@README Heading@" becomes that README section (from "## Heading" to the
# next "## ") turned into roff, so the man pages say what the README says.
# A section that is not in the README stops the build.
#   make_man.sh SKELETON README OUT
# A small awk script of our own rather than a document converter: the build
# needs nothing beyond the base system, and the README's few forms (tables,
# code blocks, lists, `code` and **bold**) are all it has to know.
set -eu
skeleton=$1 readme=$2 out=$3
awk -v readme="$readme" '
function inline(s,    out, n, parts, i) {
  gsub(/\\/, "\\e", s)
  gsub(/←/, "\\(<-", s); gsub(/→/, "\\(->", s); gsub(/↑/, "\\(ua", s); gsub(/↓/, "\\(da", s)
  gsub(/×/, "\\(mu", s); gsub(/−/, "\\-", s); gsub(/—/, "\\(em", s); gsub(/–/, "\\(en", s)
  gsub(/…/, "...", s); gsub(/≤/, "\\(<=", s); gsub(/≥/, "\\(>=", s)
  gsub(/\\e`/, "\\(ga", s)           # an escaped backquote is a backquote
  gsub(/\\e\|/, "|", s)              # an escaped bar inside a table cell
  gsub(/\\e\\e/, "\\e", s)
  # `code` and **bold** in bold
  n = split(s, parts, "`"); out = parts[1]
  for (i = 2; i <= n; i++) out = out ((i % 2 == 0) ? "\\fB" : "\\fR") parts[i]
  s = out
  n = split(s, parts, /\*\*/); out = parts[1]
  for (i = 2; i <= n; i++) out = out ((i % 2 == 0) ? "\\fB" : "\\fR") parts[i]
  return out
}
function line(s) {                   # a text line that roff must not read as a request
  if (s ~ /^[.'"'"']/) s = "\\&" s
  print s
}
function cells(s, arr,    n, i) {
  sub(/^\|/, "", s); sub(/\|[ \t]*$/, "", s)
  gsub(/\\\|/, "\001", s)
  n = split(s, arr, "|")
  for (i = 1; i <= n; i++) { gsub(/\001/, "\\|", arr[i]); sub(/^[ \t]+/, "", arr[i]); sub(/[ \t]+$/, "", arr[i]) }
  return n
}
function section(name,    found, l, inCode, inTable, header, n, c, i, body) {
  found = 0; inCode = 0; inTable = 0
  while ((getline l < readme) > 0) {
    if (!found) { if (l == "## " name) found = 1; continue }
    if (l ~ /^## /) break
    if (l ~ /^    / || (inCode && l == "")) {
      if (!inCode) { print ".PP"; print ".RS 4"; print ".nf"; inCode = 1 }
      sub(/^    /, "", l); gsub(/\\/, "\\e", l); line(l); continue
    }
    if (inCode) { print ".fi"; print ".RE"; inCode = 0 }
    if (l ~ /^\|/) {
      if (!inTable) { inTable = 1; header = 1; continue }   # the header row
      if (l ~ /^\|[-| :]+\|?$/) continue
      n = cells(l, c)
      if (n >= 2 && c[2] == "" && c[1] ~ /^\*\*/) { print ".SS " inline(c[1]); continue }
      print ".TP"; line(inline(c[1]))
      body = c[2]; for (i = 3; i <= n; i++) body = body " \\(em " c[i]
      line(inline(body)); continue
    }
    inTable = 0
    if (l ~ /^### /) { sub(/^### /, "", l); print ".SS " inline(l); continue }
    if (l == "") { print ".PP"; continue }
    if (l ~ /^- /) { sub(/^- /, "", l); print ".IP \\(bu 2"; line(inline(l)); continue }
    if (l ~ /^[0-9]+\. /) { sub(/^[0-9]+\. /, "", l); print ".IP \\(bu 2"; line(inline(l)); continue }
    sub(/^  +/, "", l); line(inline(l))
  }
  close(readme)
  if (inCode) { print ".fi"; print ".RE" }
  if (!found) { print "make_man.sh: the README has no section \"" name "\"" > "/dev/stderr"; exit 1 }
}
/^@README .*@$/ { name = $0; sub(/^@README /, "", name); sub(/@$/, "", name); section(name); next }
{ print }
' "$skeleton" > "$out.tmp"
mv "$out.tmp" "$out"

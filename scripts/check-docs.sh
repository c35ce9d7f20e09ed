#!/usr/bin/env bash
# check-docs.sh: checks that README.md and docs/*.md point only at what the
# tree has. Files move and headings change while the pages that name them
# stay behind, and nothing else would notice. It checks
#   - every relative link [text](path) or (path#anchor): the path exists,
#     from the page's own directory, and an anchor into a Markdown page
#     matches one of its headings as GitHub makes their anchors;
#   - every path of the tree named in backticks (one that starts with a
#     top-level entry of the tree, such as src/ or CMakePresets.json): it
#     exists, from the top of the tree. A span that is a command has its
#     first word checked; one that holds a pattern or a placeholder (<, *, $)
#     is skipped, since it names no one file.
# Web and mail links, and fenced code blocks, are not checked. Prints each
# broken link or path as file:line and exits 1 if there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

shopt -s nullglob
pages=(README.md docs/*.md)

# The tree's top-level entries: tracked, or new and not ignored (so that a
# page added before its first commit counts, and build/ does not).
mapfile -t entries < <(git ls-files --cached --others --exclude-standard | cut -d/ -f1 | sort -u)

# anchors PAGE: the anchor of each heading of PAGE, one a line, as GitHub
# makes them: lower case, punctuation dropped, spaces as hyphens, and -1,
# -2... after a repeated one. (GitHub keeps non-ASCII letters; these pages
# have none in their headings.)
anchors() {
  LC_ALL=C awk '
    /^[ \t]*```/ { fenced = !fenced; next }
    fenced || !/^#+[ \t]/ { next }
    {
      sub(/^#+[ \t]+/, ""); sub(/[ \t]+#*[ \t]*$/, "")
      anchor = tolower($0)
      gsub(/[^a-z0-9 _-]/, "", anchor); gsub(/ /, "-", anchor)
      print (seen[anchor]++ ? anchor "-" (seen[anchor] - 1) : anchor)
    }' "$1"
}

# A fence line, a code span, and a link's target with an optional title.
fence_pattern='^[[:space:]]*```'
# shellcheck disable=SC2016 # backticks of Markdown, not of the shell
span_pattern='`([^`]+)`'
link_pattern='\]\(([^)[:space:]]+)( +"[^"]*")?\)'

broken=0
complain() {
  echo "$1: $2" >&2
  broken=1
}

# check_path WHERE PATH: PATH names something of the tree, so it must exist.
check_path() {
  local path=$2 entry
  path=${path%%:[0-9]*}                 # a line number after a file
  path=${path%"${path##*[!.,;:)]}"}     # trailing punctuation
  for entry in "${entries[@]}"; do
    if [[ $path == "$entry" || $path == "$entry"/* ]]; then
      [[ -e $path ]] || complain "$1" "no such path: $path"
      return
    fi
  done
}

# check_link WHERE PAGE TARGET: a relative link from PAGE.
check_link() {
  local target=$3 file anchor
  case $target in http://* | https://* | mailto:*) return ;; esac
  file=${target%%#*}
  anchor=${target#"$file"}
  anchor=${anchor#\#}
  if [[ -z $file ]]; then
    file=$2
  else
    file=$(dirname "$2")/$file
    [[ -e $file ]] || { complain "$1" "broken link: $target"; return; }
  fi
  if [[ -n $anchor && $file == *.md ]] && ! anchors "$file" | grep -qxF -- "$anchor"; then
    complain "$1" "no heading for the anchor: $target"
  fi
}

# shellcheck disable=SC2094 # check_link only reads the page, as anchors does
for page in "${pages[@]}"; do
  number=0
  fenced=0
  while IFS= read -r line || [[ -n $line ]]; do
    number=$((number + 1))
    if [[ $line =~ $fence_pattern ]]; then
      fenced=$((!fenced))
      continue
    fi
    ((fenced)) && continue
    where=$page:$number

    # Code spans: each names a path, a command, or something else.
    prose=$line
    rest=$line
    while [[ $rest =~ $span_pattern ]]; do
      span=${BASH_REMATCH[1]}
      rest=${rest#*"${BASH_REMATCH[0]}"}
      prose=${prose/"${BASH_REMATCH[0]}"/}
      word=${span%% *}
      [[ $word == *[\<\*\$]* ]] || check_path "$where" "$word"
    done

    # Links, outside code spans: [text](target) and ![alt](target).
    rest=$prose
    while [[ $rest =~ $link_pattern ]]; do
      rest=${rest#*"${BASH_REMATCH[0]}"}
      check_link "$where" "$page" "${BASH_REMATCH[1]}"
    done
  done <"$page"
done

if ((broken)); then
  exit 1
fi
echo "check-docs: every link and path of ${pages[*]} is in the tree"

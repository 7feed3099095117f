# The scripts' answer to -h and --help. A script sources this with its own arguments before it does
# anything else; when one of them asks for help, the comment at the top of the script (its usage) is
# printed without its "#" marks, and the script ends there with status 0, having done nothing.
#
#   . "$here/scripts/usage.sh" "$@"
for asked in "$@"; do
  case "$asked" in
    -h|--help)
      awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"
      exit 0
      ;;
  esac
done
unset asked

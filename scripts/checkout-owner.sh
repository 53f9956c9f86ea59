# Sourced by the scripts that write into the checkout. Run by root (sudo) in
# a checkout that belongs to a user, they would leave files that user can no
# longer change; they ask for sudo themselves where it is needed.
if ((EUID == 0)) && [[ $(stat -c %u .) != 0 ]]; then
  echo "$(basename "$0"): this checkout belongs to $(stat -c %U .): run the scripts as that user, without sudo (the set-up asks for sudo only to install packages)" >&2
  exit 1
fi

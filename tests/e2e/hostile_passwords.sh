# Sourced by the end-to-end tests that pass passwords: shell syntax, quotes,
# a newline, a leading dash, blanks and a tab at either end (kept as
# they are), and long ones (past the old 179-byte buffer and
# past a page).
long200=$(printf 'Q%.0s' {1..199})Z
long4096=$(printf 'W%.0s' {1..4095})Z
HOSTILE_PASSWORDS=(
  "pw-Zq01 with blanks"
  "pw-Zq02'single'quote"
  'pw-Zq03"double"quote'
  'pw-Zq04;touch /tmp/pwned04'
  'pw-Zq05$(touch /tmp/pwned05)'
  'pw-Zq06`touch /tmp/pwned06`'
  'pw-Zq07*'
  $'pw-Zq08\nsecond-line-Zq08'
  'pw-Zq09|touch /tmp/pwned09&&'
  'pw-Zq10 > /tmp/pwned10'
  'pw-Zq11 $HOME ${PATH} \\ back'
  '-h'
  'pw-Zq12 ends in a blank '
  $'  pw-Zq13 leading blanks, a tab at the end\t'
  "$long200"
  "$long4096"
)

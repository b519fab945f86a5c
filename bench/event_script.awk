# A script of n input events for the runner (maskpaint-headless --script): pointer moves,
# clicks, drags and keys (never the quit key), each followed by "run" so that the program works
# it off before the next. A linear congruential generator seeded with `seed` makes it, so the
# script is the same wherever awk's own rand() differs.
# Usage: awk -v n=EVENTS -v seed=SEED -f bench/event_script.awk
BEGIN {
  s = seed
  # F1..F10, the arrows, digits, letters but Q (the quit key), space, return, ESC.
  split("6200 6300 6400 6500 6600 6700 6800 6900 6A00 6B00 3A00 3B00 3C00 3D00 0131 0232 0333 " \
        "0434 0535 0636 0737 0838 0939 0A30 1E61 3062 2E63 2064 1265 2166 2267 2368 1769 246A " \
        "256B 266C 326D 316E 186F 1970 1372 1F73 1474 1675 2F76 1177 2D78 1579 2C7A 3920 1C0D 001B", keys, " ")
  nkeys = length(keys)
  print "run"
  for (i = 0; i < n; ++i) {
    s = (s * 1103515245 + 12345) % 2147483648; r = int(s / 65536) % 100
    s = (s * 1103515245 + 12345) % 2147483648; x = int(s / 65536) % 1120
    s = (s * 1103515245 + 12345) % 2147483648; y = int(s / 65536) % 750
    if (r < 55) {
      print "move " x " " y
    } else if (r < 70) {
      print "click " x " " y ((r % 2) ? " right" : "")
    } else if (r < 80) {
      s = (s * 1103515245 + 12345) % 2147483648; x1 = x + int(s / 65536) % 200 - 100
      x1 = x1 < 0 ? 0 : (x1 > 1119 ? 1119 : x1)
      print "drag " x " " y " " x1 " " y
    } else {
      s = (s * 1103515245 + 12345) % 2147483648; k = keys[1 + int(s / 65536) % nkeys]
      print "key " substr(k, 1, 2) " " substr(k, 3, 2)
    }
    print "run"
  }
}

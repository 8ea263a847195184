# Turns the system's Debian "deb" entries (one-line .list files and deb822
# .sources files alike) into one-line "deb-src" entries for a private apt
# configuration. Only Debian's own archives are kept: a third-party repository
# seldom publishes sources, and its failure would stop the update.
function debian(uri) { return uri ~ /^(https?|ftp):\/\/[^\/]*debian\.org(\/|$)/ || uri ~ /^(file|cdrom):/ }
function flush(   nu, ns, i, j, u, s, opt) {
  # An inline key (a multi-line Signed-By) has no one-line form; apt's own
  # keyrings cover Debian's archives then.
  opt = signed != "" && signed !~ /BEGIN/ ? "[signed-by=" signed "] " : ""
  if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled != "no") {
    nu = split(uris, u, /[ \t]+/); ns = split(suites, s, /[ \t]+/)
    for (i = 1; i <= nu; i++)
      for (j = 1; j <= ns; j++)
        if (debian(u[i]) && s[j] != "") print "deb-src " opt u[i] " " s[j] " " comps
  }
  types = uris = suites = comps = signed = enabled = key = ""
}
FNR == 1 { flush(); deb822 = FILENAME ~ /\.sources$/ }
deb822 && /^#/ { next }
deb822 && /^[ \t]*$/ { flush(); next }
deb822 && /^[ \t]/ { if (key == "signed-by") signed = signed " BEGIN"; next }
deb822 {
  key = tolower($1); sub(/:$/, "", key); val = $0; sub(/^[^:]*:[ \t]*/, "", val)
  if (key == "types") types = val
  else if (key == "uris") uris = val
  else if (key == "suites") suites = val
  else if (key == "components") comps = val
  else if (key == "signed-by") signed = val
  else if (key == "enabled") enabled = tolower(val)
  next
}
/^[ \t]*deb[ \t]/ {
  line = $0; sub(/^[ \t]*deb[ \t]+/, "", line)
  u1 = line; sub(/^\[[^]]*\][ \t]*/, "", u1); split(u1, w, /[ \t]+/)
  if (debian(w[1])) print "deb-src " line
}
END { flush() }

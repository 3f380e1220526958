file(READ ${IN} text)
file(WRITE ${OUT} "extern const char *vekhost_builtin_messages;\nconst char *vekhost_builtin_messages = R\"VEKMSG(${text})VEKMSG\";\n")

// The message box: the installed handler, or standard error.

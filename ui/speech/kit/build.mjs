// Builds the speech kit into public/sdk and copies the recorder library into
// public/static/recorder. (Filled in with the kit's sources.)

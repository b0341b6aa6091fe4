// (filled in as the object is built)

// (tests added as the object is built)

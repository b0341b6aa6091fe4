// (filled in as the filter's parts are built)

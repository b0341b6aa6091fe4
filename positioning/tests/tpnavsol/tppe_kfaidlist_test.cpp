// (tests added as the filter's parts are built)

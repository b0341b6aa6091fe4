// (tests added as the end-to-end SBAS path is checked)

// Software render driver: frames drawn into the host canvas where the display changed.

// Hit testing of points against shapes, buttons and masks.

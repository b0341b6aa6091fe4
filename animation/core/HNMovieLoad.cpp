// Movies loaded into levels and clips: a finished download becomes the content of its target.

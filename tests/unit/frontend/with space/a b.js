spaced

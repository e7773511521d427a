__version__ = "26.40.0+23251aaf"

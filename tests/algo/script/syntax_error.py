class Algo:
    def __init__(self, context)
        pass

import sys


def main():
    from tolvane.tolcore import shell_start

    shell_start(sys.argv)


if __name__ == "__main__":
    main()

#!/bin/sh
# Stands for a test program that dies by SIGSEGV in its first test, before it prints any result.
echo "Running test crash.first"
kill -SEGV $$

"""The parts of the browser test of the page (web/page_test.py)."""

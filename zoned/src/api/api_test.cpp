// api_test.cpp - the JSON API and the pages against a real service.

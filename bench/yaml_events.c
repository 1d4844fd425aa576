/* The floor of the manifest benchmarks: pulls libyaml's parse events through
 * each file and does nothing else, so it costs what any libyaml-based reader
 * must pay at least. */
#include <stdio.h>

#include <yaml.h>

static int pull_events(const char *path) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) {
    perror(path);
    return 0;
  }
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) {
    fprintf(stderr, "%s: cannot initialise the YAML parser\n", path);
    fclose(f);
    return 0;
  }
  yaml_parser_set_input_file(&parser, f);
  int ok = 1;
  for (int done = 0; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      fprintf(stderr, "%s: line %lu: %s\n", path, (unsigned long)parser.problem_mark.line + 1,
              parser.problem != NULL ? parser.problem : "parse error");
      ok = 0;
      break;
    }
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  fclose(f);
  return ok;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (!pull_events(argv[i])) status = 1;
  }
  return status;
}

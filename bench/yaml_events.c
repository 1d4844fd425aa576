/* The floor of the manifest benchmarks: pulls libyaml's parse events through
 * each file and does nothing else, so it costs what any libyaml-based reader
 * must pay at least. With --write OUT first, it then also writes the bytes
 * of the (one) file to OUT as every command writes a manifest: a temporary
 * file beside it, synced, renamed into place, and the folder synced; that
 * is the floor of an edit, which must write its result. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

/* Reads the whole file into a buffer that the caller frees. */
static char *read_all(const char *path, size_t *size) {
  FILE *f = fopen(path, "rb");
  if (f == NULL) {
    perror(path);
    return NULL;
  }
  size_t cap = 1 << 16, len = 0;
  char *buf = malloc(cap);
  for (size_t n; buf != NULL && (n = fread(buf + len, 1, cap - len, f)) > 0;) {
    len += n;
    if (len == cap) buf = realloc(buf, cap *= 2);
  }
  fclose(f);
  *size = len;
  return buf;
}

static int write_synced(const char *out, const char *data, size_t size) {
  char tmp[4096], dir[4096];
  snprintf(tmp, sizeof tmp, "%s.tmp-%ld", out, (long)getpid());
  snprintf(dir, sizeof dir, "%s", out);
  char *slash = strrchr(dir, '/');
  if (slash == NULL) strcpy(dir, ".");
  else *slash = '\0';
  int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    perror(tmp);
    return 0;
  }
  int ok = fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += (size_t)n;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp, out) == 0;
  if (!ok) {
    perror(out);
    unlink(tmp);
    return 0;
  }
  int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 1;
}

int main(int argc, char **argv) {
  const char *out = NULL;
  int first = 1;
  if (argc > 2 && strcmp(argv[1], "--write") == 0) {
    out = argv[2];
    first = 3;
  }
  if (argc <= first || (out != NULL && argc != first + 1)) {
    fprintf(stderr, "usage: %s [--write OUT] FILE...  (one FILE with --write)\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    if (!pull_events(argv[i])) status = 1;
  }
  if (status == 0 && out != NULL) {
    size_t size = 0;
    char *data = read_all(argv[first], &size);
    if (data == NULL || !write_synced(out, data, size)) status = 1;
    free(data);
  }
  return status;
}

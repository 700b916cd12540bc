/* What the Windows tests ask of the system under wine:
     win_probe add-root FILE       puts the PEM certificate in FILE into the
                                   machine's trusted root store
     win_probe version-info FILE   prints the version resource of FILE as
                                   "name=value" lines, and "manifest=yes"
                                   when it carries an application manifest
   Exits 1 with a line on stderr when a step fails. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wincrypt.h>

/* Runs one of two commands picked by the first argument and hands its return value back as the
   exit code. Both commands work in a straight line of steps, and a step that fails returns through
   fail, which prints the calling thread's last Windows error and yields 1. Since that error is
   read only inside fail, no other API call may come between a failing step and it. Wrong usage
   exits with 2 instead. */
static int fail(const char* what) {
  fprintf(stderr, "win_probe: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

static int addRoot(const char* file) {
  FILE* in = fopen(file, "rb");
  if (in == NULL) return fail("opening the certificate");
  static char pem[65536];
  /* At most 65535 bytes are read, which keeps one byte free for the terminator. The decoder needs
     it, as a length of 0 tells it to measure the string itself. */
  const size_t length = fread(pem, 1, sizeof pem - 1, in);
  fclose(in);
  pem[length] = '\0';
  BYTE der[16384];
  DWORD size = sizeof der;
  /* size goes in as the buffer's capacity, 16384, and comes out as the length of the decoded
     certificate. */
  if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, der, &size, NULL, NULL))
    return fail("decoding the certificate");
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == NULL) return fail("opening the machine's root store");
  /* Replacing an existing entry lets the command be repeated with the same certificate. */
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, size,
                                        CERT_STORE_ADD_REPLACE_EXISTING, NULL))
    return fail("adding the certificate");
  CertCloseStore(store, 0);
  return 0;
}

/* Looks only in the string table 040904b0. A name not found there prints no line and is not a
   failure. */
static void printValue(void* data, const char* name) {
  wchar_t query[128];
  swprintf(query, 128, L"\\StringFileInfo\\040904b0\\%hs", name);
  wchar_t* value = NULL;
  UINT length = 0;
  if (VerQueryValueW(data, query, (void**)&value, &length) && value != NULL) {
    char utf8[1024];
    /* The length -1 converts the terminator too, so utf8 can be printed as it is. */
    const int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, NULL, NULL);
    if (n > 0) printf("%s=%s\n", name, utf8);
  }
}

static int versionInfo(const char* file) {
  wchar_t path[MAX_PATH];
  MultiByteToWideChar(CP_UTF8, 0, file, -1, path, MAX_PATH);
  const DWORD size = GetFileVersionInfoSizeW(path, NULL);
  if (size == 0) return fail("reading the version resource's size");
  void* data = malloc(size);
  if (data == NULL || !GetFileVersionInfoW(path, 0, size, data))
    return fail("reading the version resource");
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT length = 0;
  if (!VerQueryValueW(data, L"\\", (void**)&fixed, &length) || fixed == NULL)
    return fail("reading the fixed file information");
  /* Each DWORD packs two 16-bit parts, high word first: 0x00010002 prints as 1.2. */
  printf("file-version=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
         LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
         LOWORD(fixed->dwFileVersionLS));
  printf("product-version=%u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
         LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
         LOWORD(fixed->dwProductVersionLS));
  printValue(data, "ProductName");
  printValue(data, "ProductVersion");
  printValue(data, "FileVersion");
  /* fixed and the strings printValue finds point into data, so it is freed only after the last of
     them is printed. */
  free(data);
  /* Mapping the file as data gives access to its resources without running its code. */
  HMODULE module = LoadLibraryExW(path, NULL, LOAD_LIBRARY_AS_DATAFILE);
  if (module == NULL) return fail("opening the program as data");
  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (manifest != NULL) {
    const char* text = LockResource(LoadResource(module, manifest));
    /* The size bounds the write below, as resource data need not end in a null. */
    const DWORD bytes = SizeofResource(module, manifest);
    printf("manifest=yes\n");
    /* The manifest's text, one line each, for the test to look at. */
    fwrite(text, 1, bytes, stdout);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "add-root") == 0) return addRoot(argv[2]);
  if (argc == 3 && strcmp(argv[1], "version-info") == 0) return versionInfo(argv[2]);
  fprintf(stderr, "usage: win_probe add-root FILE | version-info FILE\n");
  return 2;
}

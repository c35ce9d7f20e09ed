# cmake -DEXE=<salam.exe> -DVERSION=<x.y.z> -DCOMPONENTS=<list file> -DOUTPUT=<file>
#       -P spdx_document.cmake
# Writes the release's bill of materials as an SPDX 2.3 JSON document: the
# program, its file with its checksums, and each component linked into it,
# from the same list as the third-party notices (third_party_notices.cmake).
# Nothing in it depends on when or where it is made: its time is
# SOURCE_DATE_EPOCH, and its namespace comes from the version and the
# program's hash.
cmake_minimum_required(VERSION 3.18)

file(SHA256 ${EXE} sha256)
file(SHA1 ${EXE} sha1)
string(SHA1 verification "${sha1}")  # over the sorted SHA-1s of its one file
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)  # SOURCE_DATE_EPOCH when set
# A name-based UUID: the same program and version always give the same one.
string(UUID document NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8
       NAME "salam-${VERSION}-${sha256}" TYPE SHA1)

set(packages "")
set(relationships "")
set(licences "")
file(STRINGS ${COMPONENTS} rows)
set(index 0)
foreach(row IN LISTS rows)
  math(EXPR index "${index} + 1")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 version)
  list(GET fields 2 licence)
  list(GET fields 3 package)
  string(APPEND packages ",
    {
      \"SPDXID\": \"SPDXRef-Component-${index}\",
      \"name\": \"${name}\",
      \"versionInfo\": \"${version}\",
      \"supplier\": \"Organization: Debian (package ${package})\",
      \"downloadLocation\": \"NOASSERTION\",
      \"filesAnalyzed\": false,
      \"licenseConcluded\": \"${licence}\",
      \"licenseDeclared\": \"${licence}\",
      \"copyrightText\": \"NOASSERTION\"
    }")
  string(APPEND relationships ",
    {\"spdxElementId\": \"SPDXRef-File-salam.exe\", \"relationshipType\": \"STATIC_LINK\", \"relatedSpdxElement\": \"SPDXRef-Component-${index}\"}")
  string(APPEND licences " AND ${licence}")
endforeach()

set(extracted "")
if(licences MATCHES "LicenseRef-mingw-w64-parts")
  set(extracted "
  \"hasExtractedLicensingInfos\": [
    {
      \"licenseId\": \"LicenseRef-mingw-w64-parts\",
      \"name\": \"mingw-w64 runtime parts under their own terms\",
      \"extractedText\": \"Parts of the mingw-w64 runtime that salam.exe contains (among them the gdtoa number conversion and the start-up code) carry their own permissive terms or are in the public domain. Their full text is in THIRD-PARTY-NOTICES.txt, in the copyright file of the Debian package mingw-w64-i686-dev reproduced there.\"
    }
  ],")
endif()

file(WRITE ${OUTPUT} "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"salam-${VERSION}-win32\",
  \"documentNamespace\": \"urn:uuid:${document}\",
  \"creationInfo\": {
    \"created\": \"${created}\",
    \"creators\": [\"Organization: the salam authors\", \"Tool: salam release machinery\"]
  },${extracted}
  \"packages\": [
    {
      \"SPDXID\": \"SPDXRef-Package-salam\",
      \"name\": \"salam\",
      \"versionInfo\": \"${VERSION}\",
      \"supplier\": \"Organization: the salam authors\",
      \"downloadLocation\": \"NOASSERTION\",
      \"filesAnalyzed\": true,
      \"packageVerificationCode\": {\"packageVerificationCodeValue\": \"${verification}\"},
      \"licenseConcluded\": \"MIT${licences}\",
      \"licenseDeclared\": \"MIT\",
      \"licenseInfoFromFiles\": [\"NOASSERTION\"],
      \"copyrightText\": \"Copyright (c) 2026 the salam authors\"
    }${packages}
  ],
  \"files\": [
    {
      \"SPDXID\": \"SPDXRef-File-salam.exe\",
      \"fileName\": \"./salam.exe\",
      \"checksums\": [
        {\"algorithm\": \"SHA1\", \"checksumValue\": \"${sha1}\"},
        {\"algorithm\": \"SHA256\", \"checksumValue\": \"${sha256}\"}
      ],
      \"licenseConcluded\": \"MIT${licences}\",
      \"licenseInfoInFiles\": [\"NOASSERTION\"],
      \"copyrightText\": \"NOASSERTION\"
    }
  ],
  \"relationships\": [
    {\"spdxElementId\": \"SPDXRef-DOCUMENT\", \"relationshipType\": \"DESCRIBES\", \"relatedSpdxElement\": \"SPDXRef-Package-salam\"},
    {\"spdxElementId\": \"SPDXRef-Package-salam\", \"relationshipType\": \"CONTAINS\", \"relatedSpdxElement\": \"SPDXRef-File-salam.exe\"}${relationships}
  ]
}
")
